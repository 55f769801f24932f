#pragma once

// The REST calls of the client. Each issues its request through the default
// client and returns at once the future of the reply's envelope.

#include "network/ApiTypes.h"
#include "network/HttpResponse.h"

#include <QFuture>
#include <QString>

namespace Api {

QFuture<HttpResponse> login(const QString &username, const QString &password);
QFuture<HttpResponse> getUserInfo();
QFuture<HttpResponse> getUserPerm();
QFuture<HttpResponse> getRoomInfo(const QString &roomId);
// Body: page, pageSize and every present field of the filter.
QFuture<HttpResponse> getRoomList(const RoomInfo &filter, int page, int pageSize);

} // namespace Api
