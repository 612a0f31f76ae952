/*
 * Marshals texture findings as D-Bus structs and packs a texture report into answer arguments: a
 * summary string, then a list of findings cut short to fit one message.
 */
#include "service/TextureReportWire.h"

#include <QDBusMetaType>

#include "service/ServiceLimits.h"

QDBusArgument& operator<<(QDBusArgument& out, const DBusTextureFinding& finding) {
    out.beginStructure();
    // The field order must match operator>> and the (sais) signature.
    out << finding.path << finding.materials << finding.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusTextureFinding& finding) {
    in.beginStructure();
    in >> finding.path >> finding.materials >> finding.text;
    in.endStructure();
    return in;
}

void RegisterTextureReportTypes() {
    // A function-local static is initialised once even when threads race, so the types are
    // registered a single time.
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusTextureFinding>();
        qDBusRegisterMetaType<QList<DBusTextureFinding>>();
        return true;
    }();
    (void)registered;
}

QVariantList PackTextureReport(const TextureReport& report) {
    RegisterTextureReportTypes();
    // Half the largest answer, so that the summary and the framing always fit beside.
    constexpr qint64 kFindingsBytes = kMaxMessageBytes / 2;
    QList<DBusTextureFinding> findings;
    qint64 bytes = 0;
    size_t left = 0;
    for (const TextureFinding& f : report.findings) {
        // This is an estimate, not the exact marshalled size: a 20-byte path, 30-byte text and 3
        // materials cost 20 + 30 + 12 + 16 = 78.
        const qint64 size = qint64(f.path.size() + f.text.size() + 4 * f.materials.size()) + 16;
        if (bytes + size > kFindingsBytes) {
            ++left;
            // Skipping rather than stopping lets a later, smaller finding still fit.
            continue;
        }
        bytes += size;
        findings.push_back({QString::fromStdString(f.path),
                            QList<int>(f.materials.begin(), f.materials.end()),
                            QString::fromStdString(f.text)});
    }
    QString summary = QString::fromStdString(report.summary);
    if (left > 0)
        summary += QStringLiteral(" (%1 more findings left out)").arg(left);
    return {summary, QVariant::fromValue(findings)};
}
