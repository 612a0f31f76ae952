/*
 * Reads a D-Bus introspection document into a flat list of methods, each with its interface and
 * its in and out argument types joined into signatures. It also keeps the raw <interface> text for
 * answering introspection, and find() looks methods up by member name.
 */
#include "service/DBusMethodTable.h"

#include <QXmlStreamReader>

DBusMethodTable::DBusMethodTable(const char* introspectionXml) {
    const QString xml = QString::fromUtf8(introspectionXml);
    const qsizetype begin = xml.indexOf(QLatin1String("<interface"));
    const qsizetype end = xml.lastIndexOf(QLatin1String("</interface>"));
    if (begin >= 0 && end > begin)
        interfacesXml_ = xml.mid(begin, end + 12 - begin);

    QXmlStreamReader reader(xml);
    QString interface;
    DBusMethodInfo* method = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const auto attributes = reader.attributes();
            if (name == QLatin1String("interface")) {
                interface = attributes.value(QLatin1String("name")).toString();
            } else if (name == QLatin1String("method")) {
                methods_.push_back({interface, attributes.value(QLatin1String("name")).toString(), {}, {}});
                method = &methods_.back();
            } else if (name == QLatin1String("arg") && method) {
                const QString type = attributes.value(QLatin1String("type")).toString();
                if (attributes.value(QLatin1String("direction")) == QLatin1String("out"))
                    method->outSignature += type;
                else
                    method->inSignature += type;
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            method = nullptr;
        }
    }
    if (reader.hasError()) {
        methods_.clear();
        interfacesXml_.clear();
    }
}

const DBusMethodInfo* DBusMethodTable::find(const QString& interface, const QString& member) const {
    const DBusMethodInfo* found = nullptr;
    for (const auto& m : methods_) {
        if (m.member != member || (!interface.isEmpty() && m.interface != interface))
            continue;
        // With an empty interface, a member declared in two interfaces matches twice and gives
        // null rather than either one.
        if (found)
            return nullptr;  // ambiguous without an interface
        found = &m;
    }
    return found;
}
