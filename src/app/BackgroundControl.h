#pragma once

// The sky and its date: what the background sheet offers and applies, the date the navigation and
// the presets move, and the plug-in's location and local time.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "records/BackgroundSettings.h"

// What the background sheet offers: the current choice, the simulated skies (type and name, in the
// renderer's order) and the cube-map folders.
struct BackgroundChoices {
    int backgroundType = BackgroundFine2;
    int textureIndex = -1;  // -1: no cube map chosen
    QList<QPair<int, QString>> skies;
    QStringList cubeMaps;
};

class BackgroundControl {
public:
    virtual double julianDay() const = 0;
    virtual void setJulianDay(double julianDay) = 0;
    virtual SunSettings sunSettings() const = 0;
    // Location and local time from the plug-in; the background follows with the next frame.
    virtual void setBackgroundSettings(const BackgroundSettings& settings) = 0;
    virtual BackgroundChoices backgroundChoices() const = 0;
    // Into the renderer object and the plug-in, then a settings render.
    virtual void applyBackground(int backgroundType, int textureIndex) = 0;

protected:
    ~BackgroundControl() = default;
};
