#pragma once

// Each open model's document, and its window controller once the model has one. A handshake
// leaves the model its document and the plug-in's settings; the controller, with its window and
// renderer, is made for the model's first call. Closed controllers go one per turn of the event
// loop, so that many models going at once (a plug-in with all its models dying) leave the loop free
// for everyone else between them.

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <set>

#include "service/DocumentHandle.h"
#include "service/ModelController.h"
#include "service/PluginSettings.h"

class LRDocument;

class ModelWindows : public QObject {
    Q_OBJECT
public:
    explicit ModelWindows(QObject* parent = nullptr);
    ~ModelWindows() override;

    void setFactory(ModelControllerFactory factory) { factory_ = std::move(factory); }

    // The model's current document; null for an unknown model.
    LRDocument* document(const QString& model) const;
    // Installs the model's document, or puts it in place of the current one: every holder of the
    // model's handle reaches the new one from its next call on.
    void setDocument(const QString& model, std::shared_ptr<LRDocument> document);

    ModelController* controller(const QString& model) const;
    // The model waits for its window, which its first call makes with these settings.
    void awaitWindow(const QString& model, const PluginSettings& settings);
    bool awaitsWindow(const QString& model) const { return awaiting_.count(model) > 0; }
    // The model's window could not be made: its calls are refused until a handshake again.
    bool windowless(const QString& model) const { return windowless_.count(model) > 0; }
    // The model's controller, made now when the model awaits its window; null for an unknown model,
    // or when the window cannot be made (then the model is windowless).
    ModelController* open(const QString& model);

    // The controller goes from the event loop, one per turn; the document goes too, and holders of
    // its handle find a document with no plug-in behind it.
    void close(const QString& model);

    int controllerCount() const { return int(controllers_.size()); }
    int closingCount() const { return int(closing_.size()); }
    int documentCount() const { return int(documents_.size()); }

private:
    void destroyOneClosed();

    ModelControllerFactory factory_;
    // The owner of each model's document: the window's parts hold the same handles.
    std::map<QString, DocumentHandle> documents_;
    std::map<QString, std::unique_ptr<ModelController>> controllers_;
    // What the plug-in reported in the handshake of a model that has no controller yet.
    std::map<QString, PluginSettings> awaiting_;
    std::set<QString> windowless_;
    std::deque<std::unique_ptr<ModelController>> closing_;
    QTimer closingTimer_;
};
