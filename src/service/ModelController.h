#pragma once

// What the model service needs of a model's window controller. The application's window
// controller implements it and installs a factory with LRServerObject::setControllerFactory; the
// service creates one controller per model GUID in the handshake and owns it.

#include <QString>

#include <functional>
#include <memory>

class LRDocument;
class SceneInput;

class ModelController {
public:
    virtual ~ModelController() = default;

    // The current renderer object's scene input (it changes when the model is reloaded).
    virtual SceneInput* sceneInput() = 0;

    virtual void prepareRendering() = 0;                   // presets loaded, scene built, navigation on
    virtual void showMessage(const QString& message) = 0;  // footer status text
    virtual void setProgress(double progress) = 0;         // footer progress, 0 to 1
    virtual void showWindow() = 0;                         // show and activate the window
    virtual void setModelName(const QString& name) = 0;    // already stripped of path characters
    virtual void updateDateTime() = 0;                     // footer date after new background settings

    virtual bool blockSUInput() const = 0;  // a capture or movie export runs
    virtual bool isFirstDoRendering() const = 0;
    virtual void setIsFirstDoRendering(bool first) = 0;
    // Of the controller's renderer adapter:
    virtual bool isCameraLinked() const = 0;
    virtual bool shouldSkipNextFrame() const = 0;
    virtual void setShouldSkipNextFrame(bool skip) = 0;
};

// Creates the controller of a new model window with the model's document; the controller may keep
// the shared document for as long as it lives.
using ModelControllerFactory = std::function<std::unique_ptr<ModelController>(std::shared_ptr<LRDocument>)>;
