/*
 * Maps each storage call onto the document reached through the handle, passing the window's
 * context object with every read along with its answer callback; writes return nothing.
 */
#include "app/PresetStorage.h"

#include "service/LRDocument.h"

void DocumentPresetStorage::presetOrder(Answer<std::optional<QStringList>> done) {
    document_->presetOrder(std::move(done), context_);
}

void DocumentPresetStorage::setPresetOrder(const QStringList& order) {
    document_->setPresetOrder(order);
}

void DocumentPresetStorage::loadBuffer(const QString& name, Answer<std::optional<QByteArray>> done) {
    document_->loadBufferWithName(name, std::move(done), context_);
}

void DocumentPresetStorage::saveBuffer(const QByteArray& buffer, const QString& name) {
    document_->saveBufferWithName(buffer, name);
}

void DocumentPresetStorage::removeBuffer(const QString& name) {
    // Removing a buffer deletes the document's attribute with that name.
    document_->removeAttributeWithName(name);
}

void DocumentPresetStorage::scenes(Answer<std::optional<std::vector<LRScene>>> done) {
    document_->scenes(std::move(done), context_);
}
