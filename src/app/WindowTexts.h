#pragma once

// The texts of a model window's statistics bar and footer.

#include <QString>

#include "app/CalendarTime.h"

// "HH:MM M/D" of the footer.
QString DateTimeText(const CalendarTime& time);
// Title of the footer's eye-height button, with an inch mark.
QString EyeHeightTitle(float eyeHeight);

struct StatisticsTexts {
    QString times;     // render times of the base and antialiasing images
    QString geometry;  // polygon and material counts
};
// Both texts empty unless either render time is above 0.
StatisticsTexts MakeStatisticsTexts(double renderTime, double renderTimeAA, int polygons, int materials);
