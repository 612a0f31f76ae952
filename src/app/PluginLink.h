#pragma once

// The model's plug-in as the window's parts reach it: its document (which follows a restarted
// plug-in) and the camera link, which tells the plug-in about the viewer's camera and date.

#include "base/JulianDay.h"
#include "records/Camera.h"
#include "service/DocumentHandle.h"

class LRDocument;

class PluginLink {
public:
    // Parts that keep the document keep the handle.
    virtual LRDocument* document() const = 0;
    virtual const DocumentHandle& documentHandle() const = 0;

    virtual bool isCameraLinked() const = 0;
    virtual void setCameraLinked(bool linked) = 0;
    // Set once the viewer has sent its camera or date: the plug-in's echo of it is not rendered.
    virtual bool shouldSkipNextFrame() const = 0;
    virtual void setShouldSkipNextFrame(bool skip) = 0;
    // Tell the plug-in about the viewer's camera or date; only while linked.
    virtual void cameraChanged(const Camera& camera) = 0;
    virtual void dateTimeChanged(const DateTime& dateTime) = 0;

protected:
    ~PluginLink() = default;
};
