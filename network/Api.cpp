#include "network/Api.h"

#include "network/DeploymentSettings.h"
#include "network/RequestClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace Api {

QFuture<HttpResponse> login(const QString &username, const QString &password)
{
    // Holds the password: never logged.
    QJsonObject body;
    body.insert(QStringLiteral("username"), username);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("captchaId"), DeploymentSettings::captchaId());
    body.insert(QStringLiteral("captcha"), DeploymentSettings::captchaAnswer());
    return ZW::RequestClient::defaultClient()->post(QStringLiteral("/user/login"), QJsonDocument(body));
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

QFuture<HttpResponse> getRoomList(const RoomInfo &filter, int page, int pageSize)
{
    const QJsonValue serialized = roomInfoToJson(filter);
    QJsonObject body;
    body.insert(QStringLiteral("page"), page);
    body.insert(QStringLiteral("pageSize"), pageSize);
    if (serialized.isObject()) {
        const QJsonObject fields = serialized.toObject();
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            if (!it.value().isNull())
                body.insert(it.key(), it.value());
        }
    }
    qDebug() << body;
    return ZW::RequestClient::defaultClient()->post(QStringLiteral("/room/list"), QJsonDocument(body));
}

} // namespace Api
