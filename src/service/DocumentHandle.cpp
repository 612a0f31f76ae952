#include "service/DocumentHandle.h"

#include <QCoreApplication>

#include <vector>

#include "base/Check.h"
#include "service/LRDocument.h"

struct DocumentHandle::Slot {
    std::shared_ptr<LRDocument> document;
};

namespace {

// Documents waiting for the event loop (GUI thread only).
std::vector<std::shared_ptr<LRDocument>>& Pending() {
    static std::vector<std::shared_ptr<LRDocument>> pending;
    return pending;
}

void ReleasePending() {
    std::vector<std::shared_ptr<LRDocument>> released;
    released.swap(Pending());
}

// The document goes from the event loop: a caller up the stack may still be inside one of its calls.
// The queued call holds no document: what is still waiting when the application ends goes in a post
// routine, before Qt drops its posted events, since a document freed inside that teardown (its bus
// watcher removing its own posted events) would deadlock on Qt's event-list lock.
void ReleaseLater(std::shared_ptr<LRDocument> document) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!document || !app)
        return;
    if (Pending().empty()) {
        qAddPostRoutine(ReleasePending);
        QMetaObject::invokeMethod(
            app,
            [] {
                qRemovePostRoutine(ReleasePending);
                ReleasePending();
            },
            Qt::QueuedConnection);
    }
    Pending().push_back(std::move(document));
}

}  // namespace

DocumentHandle::DocumentHandle(std::shared_ptr<LRDocument> document)
    : slot_(document ? std::make_shared<Slot>(Slot{std::move(document)}) : nullptr) {}

LRDocument* DocumentHandle::get() const {
    return slot_ ? slot_->document.get() : nullptr;
}

LRDocument* DocumentHandle::operator->() const {
    LR_CHECK(slot_, "a document handle is used before it was given a document");
    return slot_->document.get();
}

void DocumentHandle::replace(std::shared_ptr<LRDocument> document) const {
    LR_CHECK(slot_ && document, "a document handle is replaced without a document");
    if (slot_->document == document)
        return;
    std::shared_ptr<LRDocument> previous = std::exchange(slot_->document, std::move(document));
    ReleaseLater(std::move(previous));
}

void DocumentHandle::release() const {
    if (!slot_)
        return;
    replace(std::make_shared<LRDocument>(slot_->document->modelGUID()));
}
