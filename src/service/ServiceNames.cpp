#include "service/ServiceNames.h"

#include <unistd.h>

QString LRServiceNameForUser(unsigned uid) {
    return QStringLiteral("%1.server.u%2").arg(QLatin1String(kServicePrefix)).arg(uid);
}

QString LRServiceName() {
    return LRServiceNameForUser(getuid());
}
