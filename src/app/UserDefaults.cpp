/*
 * Keeps preferences in a QSettings INI store and answers each read from the stored value when the
 * key has one, otherwise from the registered defaults map. Writes and removals compare the answer
 * before and after as strings, and emit valueChanged only when it differs. The defaults namespace
 * builds the maps registered at start, for the application, for windows and for movies.
 * ReadMovieDefaults reads the movie keys back through the typed getters and then validates them.
 */
#include "app/UserDefaults.h"

#include <QCoreApplication>

#include <cmath>
#include <type_traits>
#include <variant>

#include "movie/MovieDefaults.h"

UserDefaults& UserDefaults::standard() {
    // QSettings' user scope on Linux is $XDG_CONFIG_HOME (or ~/.config).
    static UserDefaults* instance = [] {
        // A short-lived QSettings only works out the user-scope INI path for the application; the
        // instance then opens that file by itself.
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
    // insert overwrites an existing key, so the map registered later wins.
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
        // The check accepts "true", "yes" or any nonzero integer, in any case: "TRUE" and "1" give
        // true, while "no" and "0" give false.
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
    // The earlier answer includes registered defaults, so storing a value that equals the default
    // announces nothing.
    const QVariant before = this->value(key);
    settings_->setValue(key, value);
    if (before.toString() != value.toString())
        emit valueChanged(key);
}

void UserDefaults::removeValue(const QString& key) {
    const QVariant before = value(key);
    settings_->remove(key);
    // The comparison runs after the removal, so dropping a stored value that matched the
    // registered one stays silent.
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

QVariantMap MovieDefaults() {
    QVariantMap map;
    for (const auto& [key, value] : movie::RegisteredMovieDefaults()) {
        // Each variant alternative becomes a QVariant; a std::string goes through QString so that
        // the INI holds text.
        map.insert(QString::fromLatin1(key.c_str()), std::visit(
                                                         [](const auto& v) -> QVariant {
                                                             using T = std::decay_t<decltype(v)>;
                                                             if constexpr (std::is_same_v<T, std::string>)
                                                                 return QString::fromStdString(v);
                                                             else
                                                                 return QVariant::fromValue(v);
                                                         },
                                                         value));
    }
    return map;
}

movie::MovieDefaults ReadMovieDefaults(const UserDefaults& defaults) {
    auto key = [](const char* name) { return QString::fromLatin1(name); };
    movie::MovieDefaults read;
    read.type = defaults.stringValue(key(movie::kMovieType)).toStdString();
    read.width = defaults.intValue(key(movie::kMovieWidth));
    read.height = defaults.intValue(key(movie::kMovieHeight));
    read.bitRate = defaults.intValue(key(movie::kMovieBitRate));
    read.shouldUseDefaultBitRate = defaults.boolValue(key(movie::kMovieShouldUseDefaultBitRate));
    read.frameRate = defaults.intValue(key(movie::kMovieFrameRate));
    bool isNumber = false;
    const double speed = defaults.value(key(movie::kMovieCameraSpeed)).toDouble(&isNumber);
    // Not a number, or too large to narrow: 0 fails the check and the registered speed answers.
    read.cameraSpeed =
        isNumber && std::fabs(speed) <= movie::kMaxMovieCameraSpeed ? static_cast<float>(speed) : 0.0f;
    read.shouldPreview = defaults.boolValue(key(movie::kMovieShouldPreview));
    // The raw read passes through ValidatedMovieDefaults before it is returned, so callers never
    // get the unchecked struct.
    return movie::ValidatedMovieDefaults(read);
}

}  // namespace defaults
