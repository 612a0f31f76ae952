/*
 * Keeps named light records as one dictionary under a single user default, each record a map of
 * float fields plus an int flag. The in-memory dictionary and its sorted name list are refreshed
 * by reload. save and remove each reload first, change one entry, re-sort the names and write the
 * whole dictionary back, so entries another window stored since the last read survive.
 */
#include "app/NamedLightSettings.h"

#include <algorithm>
#include <cmath>

#include "app/UserDefaults.h"

const QString NamedLightSettings::kDefaultsKey = QStringLiteral("lightSettings");

namespace {

// Leaves value untouched when the key is missing, does not convert to a number, or converts to NaN
// or infinity, so fromVariant keeps the field's factory value.
void Read(const QVariantMap& map, const char* key, float& value) {
    bool ok = false;
    const double v = map.value(QLatin1String(key)).toDouble(&ok);
    if (ok && std::isfinite(v))
        value = float(v);
}

}  // namespace

QVariantMap LightSettingsRecord::toVariant() const {
    return {{QStringLiteral("sun"), double(sun)},
            {QStringLiteral("ambient"), double(ambient)},
            {QStringLiteral("point"), double(point)},
            {QStringLiteral("lem"), double(lem)},
            {QStringLiteral("brightness"), double(brightness)},
            {QStringLiteral("contrast"), double(contrast)},
            {QStringLiteral("gamma"), double(gamma)},
            {QStringLiteral("useSkyColorForAmbient"), int(useSkyColorForAmbient ? 1 : 0)}};
}

LightSettingsRecord LightSettingsRecord::fromVariant(const QVariantMap& map) {
    LightSettingsRecord r;
    Read(map, "sun", r.sun);
    Read(map, "ambient", r.ambient);
    Read(map, "point", r.point);
    Read(map, "lem", r.lem);
    Read(map, "brightness", r.brightness);
    Read(map, "contrast", r.contrast);
    Read(map, "gamma", r.gamma);
    // toVariant stores 1 or 0; a missing key reads as 0, so the flag then defaults to false.
    r.useSkyColorForAmbient = map.value(QStringLiteral("useSkyColorForAmbient")).toInt() != 0;
    return r;
}

NamedLightSettings::NamedLightSettings(UserDefaults& defaults) : defaults_(defaults) {}

void NamedLightSettings::reload() {
    defaults_.synchronize();  // another process may have written the file
    settingsByName_ = defaults_.value(kDefaultsKey).toMap();
    sortNames();
}

void NamedLightSettings::sortNames() {
    names_ = settingsByName_.keys();
    // Case-sensitive comparison by UTF-16 code units, so "Zeta" sorts before "alpha".
    std::sort(names_.begin(), names_.end(),
              [](const QString& a, const QString& b) { return a.compare(b) < 0; });
}

std::optional<LightSettingsRecord> NamedLightSettings::record(const QString& name) const {
    const auto it = settingsByName_.find(name);
    if (it == settingsByName_.end())
        return std::nullopt;
    // A stored entry that is not a map converts to an empty map, which yields a record of factory
    // values.
    return LightSettingsRecord::fromVariant(it.value().toMap());
}

void NamedLightSettings::save(const QString& name, const LightSettingsRecord& record) {
    reload();
    settingsByName_.insert(name, record.toVariant());
    sortNames();
    defaults_.setValue(kDefaultsKey, settingsByName_);
    defaults_.synchronize();
}

void NamedLightSettings::remove(const QString& name) {
    reload();
    // Removing a name that is absent still writes the freshly read dictionary back.
    settingsByName_.remove(name);
    sortNames();
    defaults_.setValue(kDefaultsKey, settingsByName_);
    defaults_.synchronize();
}
