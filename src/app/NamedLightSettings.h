#pragma once

// Named light and image settings, shared by all model windows through the "lightSettings" user
// default: a dictionary of records by name. The stored dictionary is read again before every save
// and delete, so that two windows editing names never erase each other's entries.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class UserDefaults;

struct LightSettingsRecord {
    float sun = 1, ambient = 1, point = 1, lem = 1;
    float brightness = 0, contrast = 0, gamma = 1;
    bool useSkyColorForAmbient = false;

    QVariantMap toVariant() const;
    // Missing or unusable numbers keep the factory values.
    static LightSettingsRecord fromVariant(const QVariantMap& map);
    bool operator==(const LightSettingsRecord&) const = default;
};

class NamedLightSettings {
public:
    explicit NamedLightSettings(UserDefaults& defaults);

    // Reads the default again (an absent default gives no names).
    void reload();
    const QStringList& sortedSettingNames() const { return names_; }
    std::optional<LightSettingsRecord> record(const QString& name) const;
    // Replace or add the name's record, then store the whole dictionary.
    void save(const QString& name, const LightSettingsRecord& record);
    // Remove the name's record, then store the dictionary.
    void remove(const QString& name);

    static const QString kDefaultsKey;

private:
    void sortNames();

    UserDefaults& defaults_;
    QVariantMap settingsByName_;
    QStringList names_;
};
