#include "network/AuthRequestInterceptor.h"

#include "network/AppEvent.h"
#include "network/NetworkAccessManager.h"
#include "network/RequestClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ZW {

const char *const AuthRequestInterceptor::RefreshPath = "/api/auth/refresh-token";

namespace {

// Without interceptors, so a failed refresh cannot recurse into another one.
QSharedPointer<RequestClient> refreshClient()
{
    static const QSharedPointer<RequestClient> client = [] {
        RequestClient::Options options;
        options.useDefaultInterceptors = false;
        options.timeoutMs = 10000;
        // No base URL of its own: the service base URL setting is read at
        // each request, so a changed setting applies at once.
        return RequestClient::create(QString(), options);
    }();
    return client;
}

} // namespace

void AuthRequestInterceptor::onRequest(QNetworkRequest &request)
{
    NetworkAccessManager::setSessionHeaders(request);
}

void AuthRequestInterceptor::onResponse(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::AuthenticationRequiredError)
        return;
    AppEvent *session = AppEvent::instance();
    emit session->refreshTokenNeeded();

    // The token the refused request carried. The GUI thread may have signed
    // out or in again while the request ran: a newer session's token is not
    // this reply's to renew or to clear, so the token is only ever replaced
    // while it is still the one that was refused.
    const QByteArray authorization = reply->request().rawHeader("Authorization");
    const QString refused = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    if (session->token() != refused)
        return;

    if (!session->autoRefreshToken()) {
        if (session->replaceToken(refused, QString()))
            emit session->loginExpired(true);
        return;
    }
    const HttpResponse refreshed = refreshClient()->postSync(QLatin1String(RefreshPath), QJsonDocument(QJsonObject()));
    if (refreshed.code != 0) {
        if (session->replaceToken(refused, QString()))
            emit session->loginExpired(true);
        return;
    }
    const QString renewed = refreshed.data.isString() ? refreshed.data.toString() : QString();
    if (!renewed.isEmpty() && !AppEvent::isUsableToken(renewed)) {
        // Kept, it would go into the header of every later request.
        qWarning() << "[AuthRequestInterceptor] 刷新得到的令牌无效，已清除";
        session->replaceToken(refused, QString());
        return;
    }
    session->replaceToken(refused, renewed);
}

} // namespace ZW
