#pragma once

// Names shared by the viewer and the plug-in: the per-user bus name, object path, interface
// names and the protocol version, plus the interface descriptions kept in the repository as
// lumaroam-server.xml and lumaroam-client.xml.

#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include "service/ServiceLimits.h"

inline constexpr char kServicePrefix[] = "org.lumaroam";
inline constexpr char kServerObjectPath[] = "/org/lumaroam/Server";
inline constexpr char kClientInterface[] = "org.lumaroam.LRClientProtocol";
inline constexpr unsigned kProtocolVersion = 2;
// The error of every call for a model that the viewer dropped; its text says why.
inline constexpr char kModelDroppedError[] = "org.lumaroam.Error.ModelDropped";

// "<prefix>.server.u<uid>": one service per user; a bus-name element may not start with a digit.
QString LRServiceNameForUser(unsigned uid);
// The name for the real user id of this process.
QString LRServiceName();

// Contents of the introspection files (the <node> document).
const char* ServerIntrospectionXml();
const char* ClientIntrospectionXml();

// A call of the viewer's server object at service, in the interface that declares member.
QDBusMessage ServerMethodCall(const QString& service, const QString& member, const QVariantList& arguments);
