#pragma once

// What the modelling tool would keep inside the model file: the viewer's per-model settings, the
// named buffers (presets), the preset order and the scenes, kept in a JSON side file. Every change
// is written at once (through a temporary file), so presets survive a restart.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "service/LRScene.h"
#include "service/WireRecords.h"

class SideStore {
public:
    // Reads the file if it exists; an unreadable file starts empty.
    explicit SideStore(const QString& path);

    const QString& path() const { return path_; }

    double number(const char* key, double fallback) const;
    void setNumber(const char* key, double value);
    std::optional<int> integer(const char* key) const;
    void setInteger(const char* key, int value);
    std::optional<wire::LightFactors> lightFactors() const;
    void setLightFactors(const wire::LightFactors& factors);

    QByteArray buffer(const QString& name) const;  // empty when missing
    void setBuffer(const QString& name, const QByteArray& data);
    void removeBuffer(const QString& name);
    QStringList presetOrder() const;
    void setPresetOrder(const QStringList& order);

    // The stored scenes, or `fallback` when none were stored.
    std::vector<LRScene> scenes(const std::vector<LRScene>& fallback) const;

private:
    void save();

    QString path_;
    QJsonObject root_;
};

// Where a model's side file goes: next to the model when its folder is writable, otherwise (and
// for the built-in sample) in the user's data folder under a name derived from the model.
QString SideFilePath(const QString& modelPath);
// The user's data folder of the plug-in ($XDG_DATA_HOME/lumaroam-plugin).
QString PluginDataFolder();
