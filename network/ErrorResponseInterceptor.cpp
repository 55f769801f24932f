/*
 * Turns a failed reply into one errorMessage signal, preferring the text in the service's JSON
 * body over Qt's own error text.
 */
#include "network/ErrorResponseInterceptor.h"

#include "network/AppEvent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace ZW {

void ErrorResponseInterceptor::onRequest(QNetworkRequest &)
{
}

void ErrorResponseInterceptor::onResponse(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::NoError)
        return;
    QString message;
    // RequestClient::finish() has already drained the reply and left the body in this property
    // before the hooks run.
    const QByteArray body = reply->property("cachedData").toByteArray();
    if (!body.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (doc.isObject()) {
            const QJsonObject object = doc.object();
            if (object.contains(QLatin1String("error")))
                message = object.value(QLatin1String("error")).toString();
            else if (object.contains(QLatin1String("msg")))
                message = object.value(QLatin1String("msg")).toString();
        }
    }
    // Covers a missing or non-JSON body, and also an error or msg that is not a string, for which
    // toString() gives an empty text.
    if (message.isEmpty())
        message = reply->errorString();
    emit AppEvent::instance()->errorMessage(message);
}

} // namespace ZW
