#include "service/ModelWindows.h"

#include "base/Log.h"
#include "service/LRDocument.h"
#include "service/ServiceLimits.h"

ModelWindows::ModelWindows(QObject* parent) : QObject(parent) {
    closingTimer_.setSingleShot(true);
    connect(&closingTimer_, &QTimer::timeout, this, &ModelWindows::destroyOneClosed);
}

ModelWindows::~ModelWindows() {
    controllers_.clear();
    closing_.clear();
    documents_.clear();
}

LRDocument* ModelWindows::document(const QString& model) const {
    auto it = documents_.find(model);
    return it == documents_.end() ? nullptr : it->second.get();
}

void ModelWindows::setDocument(const QString& model, std::shared_ptr<LRDocument> document) {
    auto it = documents_.find(model);
    if (it == documents_.end())
        documents_.emplace(model, DocumentHandle(std::move(document)));
    else
        it->second.replace(std::move(document));
}

ModelController* ModelWindows::controller(const QString& model) const {
    auto it = controllers_.find(model);
    return it == controllers_.end() ? nullptr : it->second.get();
}

void ModelWindows::awaitWindow(const QString& model, const PluginSettings& settings) {
    awaiting_[model] = settings;
    windowless_.erase(model);
}

ModelController* ModelWindows::open(const QString& model) {
    if (ModelController* existing = controller(model))
        return existing;
    auto settings = awaiting_.find(model);
    auto document = documents_.find(model);
    if (settings == awaiting_.end() || document == documents_.end())
        return nullptr;
    if (!factory_) {
        Log("Error: no window controller can be created for model %s.",
            qPrintable(model.left(kLoggedStringSize)));
        return nullptr;
    }
    std::unique_ptr<ModelController> made = factory_(document->second, settings->second);
    awaiting_.erase(settings);
    if (!made) {
        // Not tried again for every later call: a handshake again asks for the window anew.
        windowless_.insert(model);
        return nullptr;
    }
    return (controllers_[model] = std::move(made)).get();
}

void ModelWindows::close(const QString& model) {
    if (auto it = controllers_.find(model); it != controllers_.end()) {
        // Destroyed once control is back in the event loop, not inside the controller's own call,
        // and one per turn of the loop.
        closing_.push_back(std::move(it->second));
        controllers_.erase(it);
        if (!closingTimer_.isActive())
            closingTimer_.start(0);
    }
    awaiting_.erase(model);
    windowless_.erase(model);
    if (auto it = documents_.find(model); it != documents_.end()) {
        // The controller's parts may hold the handle until the controller goes: they find a
        // document with no plug-in behind it.
        it->second.release();
        documents_.erase(it);
    }
}

void ModelWindows::destroyOneClosed() {
    if (closing_.empty())
        return;
    std::unique_ptr<ModelController> controller = std::move(closing_.front());
    closing_.pop_front();
    controller.reset();
    if (!closing_.empty())
        closingTimer_.start(0);
}
