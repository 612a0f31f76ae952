#include "app/UserDefaults.h"

#include <QCoreApplication>

UserDefaults& UserDefaults::standard() {
    // QSettings' user scope on Linux is $XDG_CONFIG_HOME (or ~/.config).
    static UserDefaults* instance = [] {
        QSettings probe(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lumaroam"),
                        QStringLiteral("lumaroam"));
        return new UserDefaults(probe.fileName());
    }();
    return *instance;
}

UserDefaults::UserDefaults(const QString& fileName, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        registered_.insert(it.key(), it.value());
}

QVariant UserDefaults::value(const QString& key) const {
    if (settings_->contains(key))
        return settings_->value(key);
    return registered_.value(key);
}

bool UserDefaults::boolValue(const QString& key) const {
    const QVariant v = value(key);
    // The INI file stores booleans as the strings "true" and "false".
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().toLower();
        return s == QLatin1String("true") || s == QLatin1String("yes") || s.toInt() != 0;
    }
    return v.toBool();
}

int UserDefaults::intValue(const QString& key) const {
    return value(key).toInt();
}

QString UserDefaults::stringValue(const QString& key) const {
    return value(key).toString();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    const QVariant before = this->value(key);
    settings_->setValue(key, value);
    if (before.toString() != value.toString())
        emit valueChanged(key);
}

void UserDefaults::removeValue(const QString& key) {
    const QVariant before = value(key);
    settings_->remove(key);
    if (before.toString() != value(key).toString())
        emit valueChanged(key);
}

void UserDefaults::synchronize() {
    settings_->sync();
}

namespace defaults {

QVariantMap ApplicationDefaults() {
    return {{kClosingLastWindowQuitsApp, true}};
}

QVariantMap WindowDefaults() {
    return {{kImageCaptureFormat, QStringLiteral("public.png")},
            {kImageCaptureSize, 0},
            {kImageCaptureWidth, 640},
            {kImageCaptureHeight, 480},
            {kAntialias, QStringLiteral("4x")},
            {kMovieAntialias, QStringLiteral("4x")},
            {kShowStatistics, true}};
}

}  // namespace defaults
