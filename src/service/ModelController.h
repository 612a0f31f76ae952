#pragma once

// What the model service needs of a model's window controller. The application's window
// controller implements it and installs a factory with LRServerObject::setControllerFactory; the
// service creates one controller per model GUID once the handshake has read the plug-in's settings,
// and owns it. Every record reaching these methods has been checked by the service.

#include <QString>

#include <functional>
#include <memory>

#include "records/TextureReport.h"
#include "service/DocumentHandle.h"
#include "service/PluginSettings.h"
#include "service/WireRecords.h"

class SceneInput;

class ModelController {
public:
    virtual ~ModelController() = default;

    // The current renderer object's scene input (it changes when the model is reloaded).
    virtual SceneInput* sceneInput() = 0;
    // A capture or movie export runs: the plug-in's scene calls and frames wait.
    virtual bool blockSUInput() const = 0;

    virtual void prepareRendering() = 0;                   // presets loaded, scene built, navigation on
    virtual void showMessage(const QString& message) = 0;  // footer status text
    virtual void setProgress(double progress) = 0;         // footer progress, 0 to 1
    virtual void showWindow() = 0;                         // show and activate the window
    virtual void setModelName(const QString& name) = 0;    // already stripped of path characters

    // The plug-in's camera: rendered when the camera is linked or it is the model's first frame,
    // except the one echo of a camera the viewer has just sent.
    virtual void cameraFromPlugin(const wire::Camera& camera) = 0;
    // The plug-in's date and place: taken when the camera is linked or before the first frame.
    virtual void backgroundFromPlugin(const wire::BackgroundSettings& settings) = 0;

    // The model's plug-in was restarted and the model's document handle already speaks to the new
    // connection: the window lets go of the old model and takes the one that comes now, with the
    // settings that the new plug-in reported.
    virtual void takeOver(const PluginSettings& settings) = 0;

    // What became of the model's textures: done runs once, on the GUI thread, when the model's
    // textures are decoded. The service answers the plug-in's report call from it; a done that runs
    // after the model has closed is ignored.
    virtual void textureReport(std::function<void(const TextureReport&)> done) = 0;
};

// Creates the controller of a new model window with the handle of the model's document and the
// settings that the plug-in reported in the handshake. The controller and its parts keep the
// handle, never the document: the handle follows a takeover and outlives the model's close.
using ModelControllerFactory =
    std::function<std::unique_ptr<ModelController>(DocumentHandle, const PluginSettings&)>;
