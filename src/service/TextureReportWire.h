#pragma once

// The texture report as it travels in the answer of modelTextureReport: the summary (s) and the
// findings (a(sais): path, material indices, text). The plug-in reads the findings with the same
// type.

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include "records/TextureReport.h"

struct DBusTextureFinding {
    QString path;
    QList<int> materials;
    QString text;
};
Q_DECLARE_METATYPE(DBusTextureFinding)
Q_DECLARE_METATYPE(QList<DBusTextureFinding>)

QDBusArgument& operator<<(QDBusArgument& out, const DBusTextureFinding& finding);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusTextureFinding& finding);

// Registers the types with QtDBus (once; any thread).
void RegisterTextureReportTypes();

// The answer's arguments. Findings past what one answer carries (kMaxMessageBytes, with room to
// spare) are left out, and the summary says how many.
QVariantList PackTextureReport(const TextureReport& report);
