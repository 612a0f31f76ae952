/*
 * Keeps one pending call per model together with a ticket. answer replies only while the ticket
 * still matches; fail replies whatever the ticket.
 */
#include "service/TextureReports.h"

#include "service/TextureReportWire.h"

uint64_t TextureReports::wait(const QString& model, const QDBusMessage& call) {
    // Tickets start at 1. A new wait replaces the model's entry, so an answer carrying the older
    // ticket is then ignored.
    waiting_[model] = {call, ++nextTicket_};
    return nextTicket_;
}

void TextureReports::answer(const QString& model, uint64_t ticket, const TextureReport& report,
                            QDBusConnection connection) {
    auto it = waiting_.find(model);
    if (it == waiting_.end() || it->second.ticket != ticket)
        return;
    // The call is moved out before erase invalidates the iterator.
    const QDBusMessage call = std::move(it->second.call);
    waiting_.erase(it);
    connection.send(call.createReply(PackTextureReport(report)));
}

void TextureReports::fail(const QString& model, const QString& reason, QDBusConnection connection) {
    auto it = waiting_.find(model);
    if (it == waiting_.end())
        return;
    const QDBusMessage call = std::move(it->second.call);
    waiting_.erase(it);
    connection.send(call.createErrorReply(QStringLiteral("org.lumaroam.Error.NoTextureReport"), reason));
}
