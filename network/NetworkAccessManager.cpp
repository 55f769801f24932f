/*
 * Gives outgoing requests their common headers and logs their start. QNetworkAccessManager calls
 * createRequest() for get(), post() and the like; it decorates a copy of the request, signals when
 * the token has expired and lets the base class send it. setSessionHeaders() is static because
 * AuthRequestInterceptor applies it too; a second pass replaces header values rather than adding
 * duplicates.
 */
#include "network/NetworkAccessManager.h"

#include "network/AppEvent.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>

QString NetworkAccessManager::userAgent()
{
    // The last value is the pointer size of this build in bits: 8 bytes give 64.
    return QStringLiteral("%1/%2 (QNetworkAccessManager %3; %4; %5; %6 bit)")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
             QString::fromLatin1(qVersion()), QSysInfo::prettyProductName(), QLocale::system().name())
        .arg(QT_POINTER_SIZE * 8);
}

void NetworkAccessManager::setSessionHeaders(QNetworkRequest &request)
{
    const AppEvent *session = AppEvent::instance();
    // Read once, so that the token checked is the token sent even if another thread changes the
    // session in between.
    const QString token = session->token();
    // A token that could not have been accepted (see AppEvent::isUsableToken)
    // never reaches a header.
    if (AppEvent::isUsableToken(token))
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Machine-Code", session->machineCode().toUtf8());
    request.setRawHeader("Accept-Language", session->language().toUtf8());
}

QNetworkReply *NetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    QNetworkRequest decorated(request);
    const QDateTime startTime = QDateTime::currentDateTime();

    const char *method = "UNKNOWN";
    switch (op) {
    case HeadOperation: method = "HEAD"; break;
    case GetOperation: method = "GET"; break;
    case PutOperation: method = "PUT"; break;
    case PostOperation: method = "POST"; break;
    case DeleteOperation: method = "DELETE"; break;
    default: break;
    }
    // User-info (a password in the URL) never reaches the log.
    qDebug().noquote() << QStringLiteral("[%1] --> %2 %3")
                              .arg(startTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                                   QLatin1String(method),
                                   decorated.url().toString(QUrl::RemoveUserInfo));

    decorated.setRawHeader("User-Agent", userAgent().toLatin1());
    setSessionHeaders(decorated);

    // Login and refresh are the calls that obtain a new token, so an expired one must not make
    // them ask for yet another refresh. Matching by contains() still works when the base URL adds
    // a path in front.
    const QString path = decorated.url().path(QUrl::FullyDecoded);
    const bool exempt = path.contains(QLatin1String("/api/auth/refresh-token"))
                        || path.contains(QLatin1String("/api/auth/login"));
    AppEvent *session = AppEvent::instance();
    if (!exempt && session->isTokenExpired())
        emit session->refreshTokenNeeded();

    // The headers were set before the signal, so this request carries the token read earlier,
    // whatever the signal sets off.
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, decorated, outgoingData);
    reply->setProperty("startTime", startTime);
    return reply;
}
