#pragma once

// The methods of an introspection document: interface, member, input and output signatures.

#include <QString>

#include <vector>

struct DBusMethodInfo {
    QString interface;
    QString member;
    QString inSignature;
    QString outSignature;
};

class DBusMethodTable {
public:
    // Parses a <node> document; an unreadable document gives an empty table.
    explicit DBusMethodTable(const char* introspectionXml);

    const std::vector<DBusMethodInfo>& methods() const { return methods_; }
    // The method with this member name, within interface when it is not empty.
    const DBusMethodInfo* find(const QString& interface, const QString& member) const;
    // The <interface> elements of the document, as a virtual object's introspection answers.
    const QString& interfacesXml() const { return interfacesXml_; }

private:
    std::vector<DBusMethodInfo> methods_;
    QString interfacesXml_;
};
