#pragma once

// Application-wide preferences: an INI file under $XDG_CONFIG_HOME kept by QSettings, with
// registered defaults that answer for keys the user never set. Every change made through this
// class (or a re-read that finds a different value) is announced with the key that changed.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace movie {
struct MovieDefaults;
}

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The process's defaults (created on first use).
    static UserDefaults& standard();

    // A store over an explicit file (tests, or a second instance over the same file).
    explicit UserDefaults(const QString& fileName, QObject* parent = nullptr);
    ~UserDefaults() override;

    // Registered values answer for keys without a stored value; registering again overrides.
    void registerDefaults(const QVariantMap& defaults);

    QVariant value(const QString& key) const;
    bool boolValue(const QString& key) const;
    int intValue(const QString& key) const;
    QString stringValue(const QString& key) const;

    // Stores the value and announces the key when the answer for it changed.
    void setValue(const QString& key, const QVariant& value);
    // Drops the stored value; the registered one answers again.
    void removeValue(const QString& key);
    void synchronize();

signals:
    void valueChanged(const QString& key);

private:
    std::unique_ptr<QSettings> settings_;
    QVariantMap registered_;
};

// Keys of the application's defaults and their registered values.
namespace defaults {
inline const QString kClosingLastWindowQuitsApp = QStringLiteral("ClosingLastWindowQuitsApp");
inline const QString kImageCaptureFormat = QStringLiteral("ImageCaptureFormat");
inline const QString kImageCaptureSize = QStringLiteral("ImageCaptureSize");
inline const QString kImageCaptureWidth = QStringLiteral("ImageCaptureWidth");
inline const QString kImageCaptureHeight = QStringLiteral("ImageCaptureHeight");
inline const QString kAntialias = QStringLiteral("Antialias");
inline const QString kMovieAntialias = QStringLiteral("MovieAntialias");
inline const QString kShowStatistics = QStringLiteral("ShowStatistics");

// Registered by the application at start.
QVariantMap ApplicationDefaults();
// Registered for the model windows.
QVariantMap WindowDefaults();
// The movie export's keys and registered values (registered by the movie generator).
QVariantMap MovieDefaults();
// The movie settings as stored, each value that fails its check replaced by the registered one.
movie::MovieDefaults ReadMovieDefaults(const UserDefaults& defaults);
}  // namespace defaults
