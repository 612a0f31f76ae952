/*
 * Asks the viewer, in one asynchronous D-Bus call carrying the model GUID, what became of the
 * model's textures, and prints the answer. `start()` sends the call; when the watcher reports it
 * done, `print()` writes a summary line and one line per finding to stdout, or an error to stderr,
 * and then `finished` is emitted. Findings name materials by index, which `print()` turns into
 * names from `model_`. `model_` is a reference, so the `PluginModel` must outlive the request.
 */
#include "TextureReportRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cstdio>

#include "service/ServiceNames.h"
#include "service/TextureReportWire.h"

namespace {

// The viewer's words as a line of this output: no control characters of its own.
QString Printable(QString text) {
    // Newline and escape both count as control characters, so each finding stays on one line and
    // the viewer's text cannot steer the terminal.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

}  // namespace

TextureReportRequest::TextureReportRequest(const QDBusConnection& connection, const QString& service,
                                           const QString& modelGUID, const PluginModel& model,
                                           QObject* parent)
    : QObject(parent), connection_(connection), service_(service), modelGUID_(modelGUID), model_(model) {}

void TextureReportRequest::start() {
    RegisterTextureReportTypes();
    const QDBusMessage message =
        ServerMethodCall(service_, QStringLiteral("modelTextureReport"), {modelGUID_});
    // The watcher is a child of this request, so destroying the request first also drops the
    // watcher and its handler. The timeout allows ten minutes.
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        print(w);
        // `deleteLater()`, not `delete`: the watcher is still inside its own `finished` signal.
        w->deleteLater();
        emit finished();
    });
}

void TextureReportRequest::print(QDBusPendingCallWatcher* watcher) const {
    // A reply whose signature does not match the two expected arguments also counts as an error
    // here.
    const QDBusPendingReply<QString, QList<DBusTextureFinding>> reply = *watcher;
    if (reply.isError()) {
        std::fprintf(stderr, "lumaroam-plugin: the viewer did not say what became of the textures: %s\n",
                     qPrintable(Printable(reply.error().message())));
        return;
    }
    const QString summary = reply.argumentAt<0>();
    if (!summary.isEmpty())
        std::printf("textures: %s\n", qPrintable(Printable(summary)));
    for (const DBusTextureFinding& finding : reply.argumentAt<1>()) {
        QStringList names;
        for (int index : finding.materials) {
            // Indices outside the model's materials are skipped; for example, index 7 of a model
            // with 5 materials names nothing.
            if (index < 0 || size_t(index) >= model_.materials.size())
                continue;
            const QString& name = model_.materials[size_t(index)].name;
            // An unnamed material is shown by index, for example #3; a named one is quoted.
            names << (name.isEmpty() ? QStringLiteral("#%1").arg(index) : QStringLiteral("\"%1\"").arg(name));
        }
        // The singular form is used only for exactly one name, so a finding with no usable names
        // reads "materials".
        std::printf("texture %s (material%s %s): %s\n", qPrintable(Printable(finding.path)),
                    names.size() == 1 ? "" : "s", qPrintable(Printable(names.join(QStringLiteral(", ")))),
                    qPrintable(Printable(finding.text)));
    }
    // Flushed so that a pipe reader sees the report even while the event loop keeps running.
    std::fflush(stdout);
}
