// lumaroam-plugin: plays the modelling tool's part. It loads a model file through Assimp (or
// builds the sample house), streams it into the running viewer over the per-user model service
// and then serves the viewer's calls until the model's window closes.

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QUuid>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "AssimpModel.h"
#include "GeneratedGrid.h"
#include "ModelUploader.h"
#include "OpacityCache.h"
#include "PluginClient.h"
#include "SampleHouse.h"
#include "SideStore.h"
#include "TextureReportRequest.h"
#include "service/ServiceNames.h"

namespace {

// These are the process exit statuses that callers and tests tell apart; 64 follows the usual
// usage-error status.
enum ExitCode {
    kOk = 0,
    kNoViewer = 1,
    kRefused = 2,
    kBadModel = 4,
    kIncomplete = 5,  // the viewer refused calls of the upload, or dropped the model: it is not whole
    kBadArguments = 64
};

// Printed after every argument error, so that the user sees how to call the tool.
constexpr const char* kUsage = "usage: lumaroam-plugin [options] [model]  (--help lists the options)";

}  // namespace

int main(int argc, char** argv) {
    // Textures are drawn with QPainter; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumaroam-plugin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Streams a model into the Lumaroam viewer."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("model"),
        QStringLiteral("Model file (any format Assimp reads); none: the sample house."));
    const QCommandLineOption guidOpt(QStringLiteral("guid"),
                                     QStringLiteral("Model GUID (default: derived from the file)."),
                                     QStringLiteral("guid"));
    // The default "0" asks the loader to pick the scale itself.
    const QCommandLineOption scaleOpt(QStringLiteral("scale"),
                                      QStringLiteral("Scale of the file's lengths (0: automatic)."),
                                      QStringLiteral("factor"), QStringLiteral("0"));
    const QCommandLineOption upAxisOpt(
        QStringLiteral("up-axis"),
        QStringLiteral("Up axis of a model file whose format does not name one: y or z."),
        QStringLiteral("axis"), QStringLiteral("y"));
    const QCommandLineOption generateOpt(QStringLiteral("generate-triangles"),
                                         QStringLiteral("Send a generated terrain of this many triangles."),
                                         QStringLiteral("count"));
    const QCommandLineOption storeOpt(QStringLiteral("store"),
                                      QStringLiteral("Side file for settings, presets and scenes."),
                                      QStringLiteral("file"));
    const QCommandLineOption serviceOpt(QStringLiteral("service"),
                                        QStringLiteral("Bus name of the viewer (default: this user's)."),
                                        QStringLiteral("name"));
    const QCommandLineOption chunkOpt(QStringLiteral("chunk-bytes"),
                                      QStringLiteral("Largest face upload call in bytes."),
                                      QStringLiteral("bytes"));
    const QCommandLineOption byteArraysOpt(
        QStringLiteral("byte-arrays"),
        QStringLiteral("Send every array as byte-array chunks, never as a sealed memfd."));
    const QCommandLineOption linkOpt(
        QStringLiteral("link-camera"),
        QStringLiteral("Move the camera along a scripted path after the upload."));
    // The defaults give 60 cameras 100 ms apart, a path of about six seconds.
    const QCommandLineOption stepsOpt(QStringLiteral("camera-steps"),
                                      QStringLiteral("Cameras of the scripted path."),
                                      QStringLiteral("count"), QStringLiteral("60"));
    const QCommandLineOption intervalOpt(QStringLiteral("camera-interval"),
                                         QStringLiteral("Milliseconds between scripted cameras."),
                                         QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption quitOpt(QStringLiteral("quit-after-upload"),
                                     QStringLiteral("Exit once the model is sent."));
    // The misbehaving peer for the viewer's tests: not for users, so not in --help.
    QCommandLineOption exitAfterOpt(QStringLiteral("exit-after-calls"),
                                    QStringLiteral("Misbehave: exit after this many calls."),
                                    QStringLiteral("count"));
    QCommandLineOption failOpt(
        QStringLiteral("fail-on"),
        QStringLiteral("Misbehave: answer these client operations with an error (comma-separated)."),
        QStringLiteral("members"));
    QCommandLineOption malformedOpt(
        QStringLiteral("malformed"),
        QStringLiteral(
            "Misbehave: send one malformed call: short-faces, bad-index, nan-vertex or short-material."),
        QStringLiteral("kind"));
    // For tests that fill the opacity cache with small folds.
    QCommandLineOption opacityTotalOpt(QStringLiteral("opacity-cache-bytes"),
                                       QStringLiteral("The opacity cache's total size in bytes."),
                                       QStringLiteral("bytes"));
    // Hidden options still parse normally; they are only left out of the help text.
    for (QCommandLineOption* o : {&exitAfterOpt, &failOpt, &malformedOpt, &opacityTotalOpt})
        o->setFlags(QCommandLineOption::HiddenFromHelp);
    // Only options listed here are recognized; any other makes `parse()` fail.
    parser.addOptions({guidOpt, scaleOpt, upAxisOpt, generateOpt, storeOpt, serviceOpt, chunkOpt,
                       byteArraysOpt, linkOpt, stepsOpt, intervalOpt, quitOpt, exitAfterOpt, failOpt,
                       malformedOpt, opacityTotalOpt});
    // Parsed here rather than by process(), so that a wrong option is said with the usage line and
    // an exit status of its own.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "lumaroam-plugin: %s\n%s\n", qPrintable(parser.errorText()), kUsage);
        return kBadArguments;
    }
    // "help" is the long name that `addHelpOption()` registers. Help goes to stdout with status 0.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return kOk;
    }
    // No positional argument means the sample house; more than one is refused.
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "lumaroam-plugin: one model at a time, not %s\n%s\n",
                     qPrintable(parser.positionalArguments().join(' ')), kUsage);
        return kBadArguments;
    }
    // Compared in lower case, so "Y" and "Z" are accepted too.
    const QString upAxis = parser.value(upAxisOpt).toLower();
    if (upAxis != QLatin1String("y") && upAxis != QLatin1String("z")) {
        std::fprintf(stderr, "lumaroam-plugin: --up-axis takes y or z, not %s\n%s\n", qPrintable(upAxis),
                     kUsage);
        return kBadArguments;
    }
    // Numbers are read whole: "--scale q" would otherwise read as 0 and quietly mean automatic.
    for (const QCommandLineOption* o : std::initializer_list<const QCommandLineOption*>{
             &scaleOpt, &generateOpt, &chunkOpt, &stepsOpt, &intervalOpt, &opacityTotalOpt}) {
        // Unset options keep their built-in defaults, which are not checked here.
        if (!parser.isSet(*o))
            continue;
        bool ok = false;
        const QString text = parser.value(*o);
        // Only `--scale` may have a fraction. The others are counts, so `toLongLong` refuses
        // "1.5".
        const bool count = o != &scaleOpt;
        const double value = count ? double(text.toLongLong(&ok)) : text.toDouble(&ok);
        // "--chunk-bytes -5" parses but is negative. "--scale inf" parses as infinity, which
        // `isfinite` refuses.
        if (!ok || !std::isfinite(value) || value < 0) {
            std::fprintf(
                stderr, "lumaroam-plugin: --%s takes %s, not %s\n%s\n", qPrintable(o->names().first()),
                count ? "a whole number of 0 or more" : "a number of 0 or more", qPrintable(text), kUsage);
            return kBadArguments;
        }
    }

    // The sample house's textures, embedded textures and the opacity cache all live under this one
    // cache folder.
    const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                              .filePath(QStringLiteral("lumaroam-plugin"));
    const QString file = parser.positionalArguments().value(0);
    PluginModel model;
    QString identity;
    // Lives as long as the plug-in: it holds the folds that the model names.
    std::optional<OpacityCache> opacityCache;
    // `--generate-triangles` wins over a model file; a file named alongside it is ignored.
    if (parser.isSet(generateOpt)) {
        model = BuildGeneratedGrid(parser.value(generateOpt).toULongLong());
        // The identity feeds the GUID, so the same count gives the same GUID on every run.
        identity = QStringLiteral("generated:%1").arg(parser.value(generateOpt));
    } else if (file.isEmpty()) {
        model = BuildSampleHouse(QDir(cache).filePath(QStringLiteral("sample-house")));
        identity = QStringLiteral("sample-house");
    } else {
        // Said before Assimp is asked: its own message for a missing file names no cause.
        const QFileInfo info(file);
        QString error;
        // The checks run in this order because a directory exists but is not a regular file.
        if (!info.exists())
            error = QStringLiteral("no such file");
        else if (!info.isFile())
            error = QStringLiteral("not a regular file");
        else if (!info.isReadable())
            error = QStringLiteral("permission denied");
        if (!error.isEmpty()) {
            std::fprintf(stderr, "lumaroam-plugin: cannot open %s: %s\n", qPrintable(file),
                         qPrintable(error));
            return kBadModel;
        }
        // Embedded textures go to a folder of their own per model file.
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash(QFileInfo(file).absoluteFilePath().toUtf8(), QCryptographicHash::Sha1)
                .toHex()
                .left(16));
        // Created only for model files, since the sample and generated models have none.
        // `--opacity-cache-bytes` overrides the default total.
        opacityCache.emplace(QDir(cache).filePath(QStringLiteral("opacity")),
                             parser.isSet(opacityTotalOpt) ? parser.value(opacityTotalOpt).toLongLong()
                                                           : OpacityCache::kDefaultTotalBytes);
        QStringList warnings;
        // A scale of 0 leaves the scale to the loader. The up axis matters only for formats that
        // name none.
        auto loaded = LoadAssimpModel(
            file, parser.value(scaleOpt).toFloat(), QDir(cache).filePath(QStringLiteral("embedded/") + key),
            &error, upAxis == QLatin1String("z") ? UpAxis::Z : UpAxis::Y, &warnings, &*opacityCache);
        // Warnings are printed even when loading fails, ahead of the error line.
        for (const QString& warning : warnings)
            std::fprintf(stderr, "lumaroam-plugin: %s\n", qPrintable(warning));
        if (!loaded) {
            std::fprintf(stderr, "lumaroam-plugin: cannot open %s: %s\n", qPrintable(file),
                         qPrintable(error));
            return kBadModel;
        }
        model = std::move(*loaded);
        // The absolute path makes the identity the same whichever working folder the file was
        // named from.
        identity = QFileInfo(file).absoluteFilePath();
    }
    // A version-5 UUID is a SHA-1 name hash under a fixed namespace, so one identity always gives
    // one GUID; `--guid` replaces it.
    const QString guid =
        parser.isSet(guidOpt)
            ? parser.value(guidOpt)
            : QUuid::createUuidV5(QUuid(QStringLiteral("{6f1d3c4e-2b8a-4d57-9c11-0a5e7d2f3b90}")), identity)
                  .toString(QUuid::WithoutBraces);

    // A missing session bus counts as no viewer, giving status 1.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "lumaroam-plugin: no session bus\n");
        return kNoViewer;
    }
    const QString service = parser.isSet(serviceOpt) ? parser.value(serviceOpt) : LRServiceName();
    UploadOptions options;
    if (parser.isSet(chunkOpt))
        options.chunkBytes = options.sealedChunkBytes =
            std::max<qsizetype>(1024, parser.value(chunkOpt).toLongLong());
    // Sealed memfds are used unless `--byte-arrays` is given.
    options.sealedArrays = !parser.isSet(byteArraysOpt);
    if (parser.isSet(exitAfterOpt))
        options.exitAfterCalls = parser.value(exitAfterOpt).toInt();
    options.malformed = parser.value(malformedOpt);

    // The sample house and the generated grid both pass an empty path, so they share the one side
    // file in the data folder.
    SideStore store(parser.isSet(storeOpt)
                        ? parser.value(storeOpt)
                        : SideFilePath(file.isEmpty() || parser.isSet(generateOpt) ? QString() : file));
    ModelUploader uploader(bus, service, guid, options);
    // Empty items are dropped, so an unset `--fail-on` yields an empty list.
    PluginClient client(bus, store, model, uploader, parser.value(failOpt).split(',', Qt::SkipEmptyParts));
    // The client must be exported before the handshake, which hands its path to the viewer so that
    // the viewer can call back.
    if (!client.exportAt(QStringLiteral("/org/lumaroam/Client"))) {
        std::fprintf(stderr, "lumaroam-plugin: cannot export the client object\n");
        return kNoViewer;
    }

    const int answer = uploader.handshake(client.path());
    // 1 means the viewer accepted. A negative answer is a failed call, split by `viewerGone()`;
    // any other value is the viewer refusing this protocol version.
    if (answer != 1) {
        if (answer < 0 && uploader.viewerGone())
            std::fprintf(stderr, "lumaroam-plugin: no viewer answers at %s\n", qPrintable(service));
        else if (answer < 0)
            std::fprintf(stderr, "lumaroam-plugin: the viewer at %s refused the handshake\n",
                         qPrintable(service));
        else
            std::fprintf(stderr, "lumaroam-plugin: the viewer refused protocol version %u (answer %d)\n",
                         kProtocolVersion, answer);
        // The status follows the same three-way split as the messages above.
        return answer < 0 && uploader.viewerGone() ? kNoViewer : kRefused;
    }
    std::printf("model %s: %zu triangles, %zu materials, guid %s\n", qPrintable(model.name),
                model.triangleCount(), model.materials.size(), qPrintable(guid));
    std::fflush(stdout);
    // A false result means the viewer vanished or left a call unanswered; that is reported as no
    // viewer.
    if (!uploader.upload(model, true)) {
        std::fprintf(stderr, "lumaroam-plugin: the viewer went away or left a call unanswered during the "
                             "upload\n");
        return kNoViewer;
    }
    std::printf("sent: %d calls, %d refused\n", uploader.callCount(), uploader.refusedCalls());
    std::fflush(stdout);
    // The user must not take a model with holes for the whole one.
    auto incomplete = [&uploader] {
        if (uploader.modelDropped())
            std::fprintf(stderr, "lumaroam-plugin: the model in the viewer is incomplete: %s\n",
                         qPrintable(uploader.dropReason()));
        else
            std::fprintf(
                stderr,
                "lumaroam-plugin: the viewer refused %d call%s of the upload: the model in the viewer "
                "is incomplete\n",
                uploader.uploadRefusals(), uploader.uploadRefusals() == 1 ? "" : "s");
    };
    // Refusals during the upload are checked at once; a model the viewer drops later arrives as
    // `uploadIncomplete` while serving.
    if (uploader.uploadRefusals() > 0) {
        incomplete();
        return kIncomplete;
    }
    // Once the viewer shows the model it says which textures it showed smaller, found damaged or
    // left off; a plug-in that quits after the upload waits for that first.
    const bool textured = std::any_of(model.materials.begin(), model.materials.end(),
                                      [](const PluginMaterial& m) { return !m.texturePath.isEmpty(); });
    // Built even when unused; it refers to `model`, which lives until `main` returns.
    TextureReportRequest report(bus, service, guid, model);
    if (textured)
        report.start();
    if (parser.isSet(quitOpt)) {
        if (textured) {
            QObject::connect(&report, &TextureReportRequest::finished, &app,
                             [] { QCoreApplication::exit(kOk); });
            // `finished` also follows an error or the timeout, so this exits with 0 in every case.
            return app.exec();
        }
        return kOk;
    }

    // A quit request from the viewer ends the run with status 0.
    QObject::connect(&client, &PluginClient::quitRequested, &app, [] { QCoreApplication::exit(kOk); });
    QObject::connect(&client, &PluginClient::uploadIncomplete, &app, [incomplete] {
        incomplete();
        QCoreApplication::exit(kIncomplete);
    });
    // The viewer quitting ends the session too.
    QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    // The viewer's bus name disappearing ends the run with the no-viewer status.
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &app,
                     [] { QCoreApplication::exit(kNoViewer); });
    // Steps and interval passed the whole-number check above, so they are never negative.
    if (parser.isSet(linkOpt))
        client.startCameraScript(parser.value(stepsOpt).toInt(), parser.value(intervalOpt).toInt());
    // Runs until a quit request, an incomplete model or the viewer leaving.
    return app.exec();
}
