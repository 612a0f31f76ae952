#pragma once

// Where the presets window keeps a model's presets: the plug-in's named buffers ("preset_" + id)
// and the order of ids. The document form goes through the plug-in proxy; tests give their own.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "service/LRScene.h"

class LRDocument;

class PresetStorage {
public:
    virtual ~PresetStorage() = default;
    virtual std::optional<QStringList> presetOrder() = 0;
    virtual void setPresetOrder(const QStringList& order) = 0;
    // Nothing for a missing or empty buffer.
    virtual std::optional<QByteArray> loadBuffer(const QString& name) = 0;
    virtual void saveBuffer(const QByteArray& buffer, const QString& name) = 0;
    virtual void removeBuffer(const QString& name) = 0;
    // The plug-in's named scenes of the model.
    virtual std::optional<std::vector<LRScene>> scenes() = 0;
};

// The storage of the plug-in proxy, which logs and swallows connection failures.
class DocumentPresetStorage : public PresetStorage {
public:
    explicit DocumentPresetStorage(LRDocument& document) : document_(document) {}
    std::optional<QStringList> presetOrder() override;
    void setPresetOrder(const QStringList& order) override;
    std::optional<QByteArray> loadBuffer(const QString& name) override;
    void saveBuffer(const QByteArray& buffer, const QString& name) override;
    void removeBuffer(const QString& name) override;
    std::optional<std::vector<LRScene>> scenes() override;

private:
    LRDocument& document_;
};
