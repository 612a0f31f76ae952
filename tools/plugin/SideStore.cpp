/*
 * Keeps a model's side file as one JSON object in memory and rewrites the whole file after every
 * change. The constructor reads the file once; each setter edits `root_` and then calls `save()`,
 * which writes through `QSaveFile`. The object holds a "settings" object of plain numbers, a
 * five-element "lightFactors" array, a "buffers" object of base64 strings, a "presetOrder" string
 * array and a "scenes" array whose objects use flattened keys such as "eye.x". Getters fall back
 * when a key is missing or has the wrong JSON type. `SideFilePath` and `PluginDataFolder` choose
 * where that file lives.
 */
#include "SideStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

SideStore::SideStore(const QString& path) : path_(path) {
    // Only a regular file is read. O_NONBLOCK keeps the open of a FIFO from waiting for a writer,
    // which would hold up the start forever; on a regular file it changes nothing.
    const int descriptor =
        open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A missing or unopenable path leaves `root_` empty, so every getter returns its fallback.
    if (descriptor < 0)
        return;
    struct stat info;
    QFile file;
    // `fstat` on the descriptor checks the object that was actually opened, not whatever the path
    // may name a moment later.
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        std::fprintf(stderr,
                     "lumaroam-plugin: the side file %s is not a regular file; settings start empty\n",
                     qPrintable(path_));
        close(descriptor);
        return;
    }
    // Malformed JSON, or a top-level array, gives an empty object here, so such a file also starts
    // empty.
    root_ = QJsonDocument::fromJson(file.readAll()).object();
}

void SideStore::save() {
    // Whatever stands in the file's place that is not a regular file is left alone.
    const QFileInfo existing(path_);
    // A missing file passes this check. A directory or FIFO at the path stops the write, but the
    // change stays in `root_` for this run.
    if (existing.exists() && !existing.isFile())
        return;
    // The folder chain is created first, for example the data folder on the first save.
    // `QSaveFile` writes to a temporary file that `commit()` renames over `path_`, so an
    // interrupted write leaves the old file whole.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(root_).toJson());
    file.commit();
}

double SideStore::number(const char* key, double fallback) const {
    // A missing "settings" object or key reads as undefined, and a string or bool is not a double;
    // both give the fallback.
    const QJsonValue v = root_.value(QLatin1String("settings")).toObject().value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : fallback;
}

void SideStore::setNumber(const char* key, double value) {
    // JSON has no NaN or infinity, so such a value is dropped: the old value stays and nothing is
    // written.
    if (!std::isfinite(value))
        return;
    // The nested object is a copy, so it is taken out, changed and put back; changing the copy
    // alone would leave `root_` as it was.
    QJsonObject settings = root_.value(QLatin1String("settings")).toObject();
    settings.insert(QLatin1String(key), value);
    root_.insert(QLatin1String("settings"), settings);
    save();
}

std::optional<int> SideStore::integer(const char* key) const {
    const QJsonValue v = root_.value(QLatin1String("settings")).toObject().value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    // Every number is stored as a JSON double, so this reads the same "settings" entries as
    // `number()`.
    return v.toInt();
}

void SideStore::setInteger(const char* key, int value) {
    // Goes through `setNumber()`, so it is stored as a double; any int fits exactly.
    setNumber(key, value);
}

std::optional<wire::LightFactors> SideStore::lightFactors() const {
    const QJsonArray a = root_.value(QLatin1String("lightFactors")).toArray();
    // Any other length, including a missing key that reads as an empty array, counts as not
    // stored.
    if (a.size() != 5)
        return std::nullopt;
    wire::LightFactors f;
    f.sun = float(a[0].toDouble());
    f.ambient = float(a[1].toDouble());
    f.point = float(a[2].toDouble());
    f.lem = float(a[3].toDouble());
    // The fifth element is stored as 0 or 1; any nonzero value reads back as 1.
    f.useSkyColorForAmbient = a[4].toInt() ? 1 : 0;
    return f;
}

void SideStore::setLightFactors(const wire::LightFactors& f) {
    // The order is fixed: sun, ambient, point, lem, then the flag. `lightFactors()` reads by
    // position, so the two must change together.
    root_.insert(QLatin1String("lightFactors"),
                 QJsonArray{f.sun, f.ambient, f.point, f.lem, int(f.useSkyColorForAmbient)});
    save();
}

QByteArray SideStore::buffer(const QString& name) const {
    // Binary data is kept as a base64 JSON string. A missing name gives an empty string and
    // therefore an empty array.
    return QByteArray::fromBase64(
        root_.value(QLatin1String("buffers")).toObject().value(name).toString().toLatin1());
}

void SideStore::setBuffer(const QString& name, const QByteArray& data) {
    QJsonObject buffers = root_.value(QLatin1String("buffers")).toObject();
    // Base64 output is plain ASCII, so the Latin-1 conversion loses nothing.
    buffers.insert(name, QString::fromLatin1(data.toBase64()));
    root_.insert(QLatin1String("buffers"), buffers);
    save();
}

void SideStore::removeBuffer(const QString& name) {
    QJsonObject buffers = root_.value(QLatin1String("buffers")).toObject();
    // Removing a name that is not there still rewrites the file, with the same content.
    buffers.remove(name);
    root_.insert(QLatin1String("buffers"), buffers);
    save();
}

QStringList SideStore::presetOrder() const {
    QStringList order;
    // Entries that are not strings become empty strings.
    for (const QJsonValue& v : root_.value(QLatin1String("presetOrder")).toArray())
        order << v.toString();
    return order;
}

void SideStore::setPresetOrder(const QStringList& order) {
    root_.insert(QLatin1String("presetOrder"), QJsonArray::fromStringList(order));
    save();
}

std::vector<LRScene> SideStore::scenes(const std::vector<LRScene>& fallback) const {
    // Only the key's presence matters: a stored empty array gives no scenes, not the fallback.
    if (!root_.contains(QLatin1String("scenes")))
        return fallback;
    std::vector<LRScene> scenes;
    for (const QJsonValue& value : root_.value(QLatin1String("scenes")).toArray()) {
        const QJsonObject o = value.toObject();
        // Missing keys read as 0, and a missing "useTime" as false.
        auto f = [&](const char* key) { return float(o.value(QLatin1String(key)).toDouble()); };
        auto i = [&](const char* key) { return o.value(QLatin1String(key)).toInt(); };
        LRScene s;
        // Without a "name" key, the scene keeps the name that `LRScene` starts with.
        if (o.contains(QLatin1String("name")))
            s.name = o.value(QLatin1String("name")).toString();
        s.eye = {f("eye.x"), f("eye.y"), f("eye.z")};
        s.direction = {f("direction.x"), f("direction.y"), f("direction.z")};
        s.up = {f("up.x"), f("up.y"), f("up.z")};
        s.fovY = f("fovY");
        s.useTime = o.value(QLatin1String("useTime")).toBool();
        s.year = i("year");
        s.month = i("month");
        s.day = i("day");
        s.hour = i("hour");
        s.min = i("min");
        s.sec = i("sec");
        s.latitude = f("latitude");
        s.longitude = f("longitude");
        s.sunAzimuth = f("sunAzimuth");
        scenes.push_back(s);
    }
    return scenes;
}

QString PluginDataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("lumaroam-plugin"));
}

QString SideFilePath(const QString& modelPath) {
    // An empty model path means there is no model file, so one fixed name in the data folder is
    // used.
    if (modelPath.isEmpty())
        return QDir(PluginDataFolder()).filePath(QStringLiteral("sample-house.lumaroam.json"));
    const QFileInfo model(modelPath);
    const QFileInfo folder(model.absolutePath());
    // The writability of the model's folder decides this, not that of any side file already there.
    if (folder.isWritable())
        return model.absoluteFilePath() + QStringLiteral(".lumaroam.json");
    // Hashing the absolute path keeps same-named models apart. For example, /a/house.obj and
    // /b/house.obj both give "house.obj-<hex>.lumaroam.json", but with different 12 hex digits,
    // which are the first 48 bits of the SHA-1.
    const QByteArray hash =
        QCryptographicHash::hash(model.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(12);
    return QDir(PluginDataFolder())
        .filePath(QStringLiteral("%1-%2.lumaroam.json").arg(model.fileName(), QString::fromLatin1(hash)));
}
