#include "app/PresetStorage.h"

#include "service/LRDocument.h"

std::optional<QStringList> DocumentPresetStorage::presetOrder() {
    return document_.presetOrder();
}

void DocumentPresetStorage::setPresetOrder(const QStringList& order) {
    document_.setPresetOrder(order);
}

std::optional<QByteArray> DocumentPresetStorage::loadBuffer(const QString& name) {
    return document_.loadBufferWithName(name);
}

void DocumentPresetStorage::saveBuffer(const QByteArray& buffer, const QString& name) {
    document_.saveBufferWithName(buffer, name);
}

void DocumentPresetStorage::removeBuffer(const QString& name) {
    document_.removeAttributeWithName(name);
}

std::optional<std::vector<LRScene>> DocumentPresetStorage::scenes() {
    return document_.scenes();
}
