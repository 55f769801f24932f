#pragma once

// The REST calls of the client. Each issues its request through the default
// client and returns at once the future of the reply's envelope.

#include "network/ApiTypes.h"
#include "network/HttpResponse.h"

#include <QFuture>
#include <QString>

namespace Api {

// The reply comes back through checkLoginReply.
QFuture<HttpResponse> login(const QString &username, const QString &password);
QFuture<HttpResponse> getUserInfo();
QFuture<HttpResponse> getUserPerm();
QFuture<HttpResponse> getRoomInfo(const QString &roomId);
// Body: page, pageSize and every present field of the filter.
QFuture<HttpResponse> getRoomList(const RoomInfo &filter, int page, int pageSize);

// The login reply as the sign-in may use it. A reply that is not the
// service's envelope with an integer "code" (an empty, non-JSON or redirect
// answer among them), or a success whose data holds no usable token (see
// AppEvent::isUsableToken), becomes a failure (QNetworkReply::ProtocolFailure)
// whose msg says so; any other reply is returned as it is. Called on the
// request's thread, so the body is parsed off the GUI thread.
HttpResponse checkLoginReply(const HttpResponse &reply);

} // namespace Api
