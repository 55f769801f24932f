#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

// The envelope of every REST call: the service's {code, msg, data}, or the
// network error number and text when the transfer failed.
struct HttpResponse
{
    int code = 0;
    QJsonValue data = QJsonValue(QJsonValue::Null);
    QString msg;
    QByteArray body;  // raw reply body; empty when the transfer failed
};

Q_DECLARE_METATYPE(HttpResponse)
