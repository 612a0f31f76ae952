/*
 * Formats the footer's clock and eye-height texts and the statistics bar's two lines from raw
 * numbers with printf-style formats.
 */
#include "app/WindowTexts.h"

QString DateTimeText(const CalendarTime& t) {
    const int hours = int(t.hours);
    // The fractional hour becomes whole minutes, truncated: 13.75 gives 13 and 45, shown as
    // "13:45".
    const int minutes = int((t.hours - hours) * 60.0);
    return QString::asprintf("%02d:%02d %d/%d", hours, minutes, t.month, t.day);
}

QString EyeHeightTitle(float eyeHeight) {
    return QString::asprintf("Cam Height: %.1f\"", double(eyeHeight));
}

StatisticsTexts MakeStatisticsTexts(double renderTime, double renderTimeAA, int polygons, int materials) {
    // Written as a negation so that NaN times, which compare false, also give empty texts.
    if (!(renderTime > 0 || renderTimeAA > 0))
        return {};
    return {QString::asprintf("Rendering Time = %.3f  Rendering Time(AA) = %.3f", renderTime, renderTimeAA),
            QString::asprintf("Polygon = %d, Material = %d", polygons, materials)};
}
