#pragma once

#include <QByteArray>
#include <QString>

namespace classroom {

// A scripted misbehaviour for requests whose path starts with pathPrefix,
// used by the test harness. remaining < 0 applies it forever; otherwise it
// is used up after that many matches.
struct FaultRule
{
    enum Kind {
        Delay,           // answer normally after delayMs
        EnvelopeError,   // HTTP 200 with {"code": code, "msg": msg, "data": null}
        HttpStatus,      // HTTP httpStatus with body (a JSON envelope when body is empty)
        RawBody,         // HTTP 200 with body as it is (e.g. not JSON)
        Drop,            // abort the connection without answering
        RefuseWebSocket, // answer a WebSocket upgrade with httpStatus and close
    };

    QString pathPrefix;
    Kind kind = Delay;
    int delayMs = 0;
    int code = 0;
    QString msg;
    int httpStatus = 500;
    QByteArray body;
    int remaining = -1;
};

} // namespace classroom
