#pragma once

class QNetworkRequest;
class QNetworkReply;

namespace ZW {

// A hook pair of RequestClient: onRequest may change a request before it is
// issued; onResponse sees each finished reply. Hooks run on the request's
// thread, under the client's interceptor lock, and must not touch the
// client's interceptor list.
class Interceptor
{
public:
    virtual ~Interceptor() = default;
    virtual void onRequest(QNetworkRequest &request) = 0;
    virtual void onResponse(QNetworkReply *reply) = 0;
};

} // namespace ZW
