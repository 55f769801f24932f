/*
 * Builds the request bodies for sign-in, user and room calls and passes them to the default
 * client. Login differs from the rest: it makes a blocking post on a pool thread and checks the
 * reply there before the future completes. The other calls return the client's own future as it
 * is, so their callers must judge the reply themselves.
 */
#include "network/Api.h"

#include "network/AppEvent.h"
#include "network/DeploymentSettings.h"
#include "network/RequestClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QThreadPool>
#include <QtConcurrent>

#include <cmath>
#include <limits>

namespace Api {

QFuture<HttpResponse> login(const QString &username, const QString &password)
{
    // Holds the password: never logged.
    QJsonObject body;
    body.insert(QStringLiteral("username"), username);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("captchaId"), DeploymentSettings::captchaId());
    body.insert(QStringLiteral("captcha"), DeploymentSettings::captchaAnswer());
    const QSharedPointer<ZW::RequestClient> client = ZW::RequestClient::defaultClient();
    const QJsonDocument document(body);
    // postSync blocks until the reply is in, so it must not run on the calling thread. The
    // captured shared pointer keeps the client alive until then.
    return QtConcurrent::run(QThreadPool::globalInstance(), [client, document] {
        return checkLoginReply(client->postSync(QStringLiteral("/user/login"), document));
    });
}

namespace {

// Keeps the raw body for diagnosis but does not copy data, so nothing from the rejected reply's
// data can be taken for a session.
HttpResponse refusedLogin(const HttpResponse &reply, const QString &msg)
{
    HttpResponse refused;
    refused.code = QNetworkReply::ProtocolFailure;
    refused.msg = msg;
    refused.body = reply.body;
    return refused;
}

// JSON numbers arrive as doubles: 200 passes, 200.5 fails the floor test, and 3000000000 is beyond
// int.
bool isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::floor(d) == d && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max();
}

} // namespace

HttpResponse checkLoginReply(const HttpResponse &reply)
{
    // Failures, the transfer's or the service's, are shown as they came.
    if (reply.code != 0)
        return reply;
    // A code of 0 alone does not show that the service answered in its own format, so the raw body
    // is parsed again here.
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!document.isObject() || !isInteger(document.object().value(QLatin1String("code"))))
        return refusedLogin(reply, QStringLiteral("登录失败：服务回复无效"));
    // toObject gives an empty object for any other type, so reading the token before testing the
    // type of data does no harm.
    const QJsonValue token = reply.data.toObject().value(QLatin1String("token"));
    if (!reply.data.isObject() || !token.isString() || !AppEvent::isUsableToken(token.toString()))
        return refusedLogin(reply, QStringLiteral("登录失败：服务回复中没有可用的令牌"));
    return reply;
}

QFuture<HttpResponse> getUserInfo()
{
    return ZW::RequestClient::defaultClient()->get(QStringLiteral("/user/info"), {});
}

QFuture<HttpResponse> getUserPerm()
{
    return ZW::RequestClient::defaultClient()->get(QStringLiteral("/user/perm"), {});
}

QFuture<HttpResponse> getRoomInfo(const QString &roomId)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), roomId);
    qDebug() << body;
    return ZW::RequestClient::defaultClient()->post(QStringLiteral("/room"), QJsonDocument(body));
}

// A filter with one field set, page 2 and pageSize 20 gives a body of three keys.
QFuture<HttpResponse> getRoomList(const RoomInfo &filter, int page, int pageSize)
{
    const QJsonValue serialized = roomInfoToJson(filter);
    QJsonObject body;
    body.insert(QStringLiteral("page"), page);
    body.insert(QStringLiteral("pageSize"), pageSize);
    // Not an object when the filter could not be converted; the request then goes out with the
    // paging keys alone.
    if (serialized.isObject()) {
        const QJsonObject fields = serialized.toObject();
        // Absent fields were serialized as null; leaving them out sends only the conditions that
        // are set.
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            if (!it.value().isNull())
                body.insert(it.key(), it.value());
        }
    }
    qDebug() << body;
    return ZW::RequestClient::defaultClient()->post(QStringLiteral("/room/list"), QJsonDocument(body));
}

} // namespace Api
