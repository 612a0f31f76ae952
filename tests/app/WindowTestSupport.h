#pragma once

// The model-window fixtures: a widgets application, a tiny scene through the controller's scene
// input, and the settings a window starts from. The plug-in's side is the shared fake plug-in.

#include "FakePlugin.h"
#include "Waits.h"

#include <memory>

class LumaroamController;
class LumaroamRenderer;
class UserDefaults;

// A QApplication on the offscreen platform for the whole test binary.
void EnsureWidgetsApplication();
// The document's settings as a new window starts from them (the renderer's defaults where the
// plug-in answers nothing).
PluginSettings WindowSettings(LRDocument& document);
// A floor of 200 x 200 units at z = 0 and a wall at x = 50, in two materials; then prepares
// rendering. The view is kept small so that frames are quick.
void UploadRoomAndPrepare(LumaroamController& controller);
// The same upload without the prepare call.
void UploadRoom(LumaroamController& controller);
// A window controller, or a renderer adapter alone, for a document of the fake plug-in.
std::unique_ptr<LumaroamController> OpenController(FakePlugin& plugin, UserDefaults& defaults);
std::unique_ptr<LumaroamRenderer> OpenAdapter(FakePlugin& plugin);
