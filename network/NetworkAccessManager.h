#pragma once

#include <QNetworkAccessManager>

// Decorates every request with the client's User-Agent and the session
// headers, and asks for a token refresh when the session's token counts as
// expired. Used only by the thread that created it.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    // "%1/%2 (QNetworkAccessManager %3; %4; %5; %6 bit)".
    static QString userAgent();
    // Adds Authorization (when a token is set), Machine-Code and Accept-Language.
    static void setSessionHeaders(QNetworkRequest &request);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};
