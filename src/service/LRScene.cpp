/*
 * Prints a scene for logging and compares two scenes field by field.
 */
#include "service/LRScene.h"

QString LRScene::description() const {
    // The hex address tells instances apart; a missing name prints as (null).
    return QStringLiteral("<LRScene: %1> name = %2")
        .arg(QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(this), 0, 16),
             name ? *name : QStringLiteral("(null)"));
}

bool operator==(const LRScene& a, const LRScene& b) {
    // Floats compare exactly.
    return a.name == b.name && a.eye == b.eye && a.direction == b.direction && a.up == b.up &&
           a.fovY == b.fovY && a.useTime == b.useTime && a.year == b.year && a.month == b.month &&
           a.day == b.day && a.hour == b.hour && a.min == b.min && a.sec == b.sec &&
           a.latitude == b.latitude && a.longitude == b.longitude && a.sunAzimuth == b.sunAzimuth;
}
