#pragma once

// Where the presets window keeps a model's presets: the plug-in's named buffers ("preset_" + id)
// and the order of ids. The document form goes through the plug-in proxy; tests give their own.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "service/DocumentHandle.h"
#include "service/LRScene.h"

class QObject;

// Reads answer through a callback: the plug-in answers from the event loop, never while the
// window waits. A store in memory may answer at once.
class PresetStorage {
public:
    template <class T>
    using Answer = std::function<void(T)>;

    virtual ~PresetStorage() = default;
    virtual void presetOrder(Answer<std::optional<QStringList>> done) = 0;
    virtual void setPresetOrder(const QStringList& order) = 0;
    // Nothing for a missing or empty buffer.
    virtual void loadBuffer(const QString& name, Answer<std::optional<QByteArray>> done) = 0;
    virtual void saveBuffer(const QByteArray& buffer, const QString& name) = 0;
    virtual void removeBuffer(const QString& name) = 0;
    // The plug-in's named scenes of the model.
    virtual void scenes(Answer<std::optional<std::vector<LRScene>>> done) = 0;
};

// The storage of the plug-in proxy, which logs and swallows connection failures. Answers arrive
// only while `context` lives. It reaches the model's current plug-in through the document handle,
// so a restarted plug-in is asked from its takeover on, and a closed model answers nothing.
class DocumentPresetStorage : public PresetStorage {
public:
    DocumentPresetStorage(DocumentHandle document, QObject* context)
        : document_(std::move(document)), context_(context) {}
    void presetOrder(Answer<std::optional<QStringList>> done) override;
    void setPresetOrder(const QStringList& order) override;
    void loadBuffer(const QString& name, Answer<std::optional<QByteArray>> done) override;
    void saveBuffer(const QByteArray& buffer, const QString& name) override;
    void removeBuffer(const QString& name) override;
    void scenes(Answer<std::optional<std::vector<LRScene>>> done) override;

private:
    DocumentHandle document_;
    QObject* context_;
};
