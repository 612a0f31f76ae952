#pragma once

// Names shared by the viewer and the plug-in: the per-user bus name, object path, interface
// names and the protocol version, plus the interface descriptions kept in the repository as
// lumaroam-server.xml and lumaroam-client.xml.

#include <QString>

inline constexpr char kServicePrefix[] = "org.lumaroam";
inline constexpr char kServerObjectPath[] = "/org/lumaroam/Server";
inline constexpr char kClientInterface[] = "org.lumaroam.LRClientProtocol";
inline constexpr unsigned kProtocolVersion = 2;
// How long a call to a peer may take before the peer counts as gone.
inline constexpr int kDefaultCallTimeoutMs = 30000;
// The largest call or answer that either side takes, counted as the bytes of its arguments: well
// under the bus's own limit of 128 MiB a message, and under the 63 MiB of received messages that
// libdbus holds per connection before it stops reading. Bulk arrays beyond it go as sealed memfds.
inline constexpr qint64 kMaxMessageBytes = qint64(32) << 20;
// The largest named buffer (a preset) that the viewer stores or reads: its call carries the name too.
inline constexpr qint64 kMaxBufferBytes = qint64(24) << 20;

// "<prefix>.server.u<uid>": one service per user; a bus-name element may not start with a digit.
QString LRServiceNameForUser(unsigned uid);
// The name for the real user id of this process.
QString LRServiceName();

// Contents of the introspection files (the <node> document).
const char* ServerIntrospectionXml();
const char* ClientIntrospectionXml();
