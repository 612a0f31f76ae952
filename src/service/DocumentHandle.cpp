#include "service/DocumentHandle.h"

#include <QCoreApplication>

#include "base/Check.h"
#include "service/LRDocument.h"

struct DocumentHandle::Slot {
    std::shared_ptr<LRDocument> document;
};

namespace {

// The document goes from the event loop: a caller up the stack may still be inside one of its calls.
void ReleaseLater(std::shared_ptr<LRDocument> document) {
    if (!document)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [document = std::move(document)] {}, Qt::QueuedConnection);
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
