#pragma once

// The modelTextureReport calls that wait for their model's textures to be decoded: at most one per
// model. Each is answered once, with the report or with the reason why none comes (the model
// closed, gave way or was taken over first).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <cstdint>
#include <map>

#include "records/TextureReport.h"

class TextureReports {
public:
    bool waiting(const QString& model) const { return waiting_.count(model) > 0; }
    // The call waits for the model's report; the ticket names it to answer.
    uint64_t wait(const QString& model, const QDBusMessage& call);
    // Answers the model's waiting call, if it is still the one with this ticket.
    void answer(const QString& model, uint64_t ticket, const TextureReport& report,
                QDBusConnection connection);
    // Answers the model's waiting call, if any, with an error that says why no report comes.
    void fail(const QString& model, const QString& reason, QDBusConnection connection);

private:
    struct Waiting {
        QDBusMessage call;
        uint64_t ticket = 0;
    };
    std::map<QString, Waiting> waiting_;
    uint64_t nextTicket_ = 0;
};
