#pragma once

class QNetworkRequest;
class QNetworkReply;

namespace ZW {

// A hook pair of RequestClient: onRequest may change a request before it is
// issued; onResponse sees each finished reply before it is parsed. Hooks run
// on the request's thread and must not touch the client's interceptor list:
// onRequest runs under the client's interceptor lock, onResponse (which may
// block for a whole token refresh) without it.
class Interceptor
{
public:
    virtual ~Interceptor() = default;
    virtual void onRequest(QNetworkRequest &request) = 0;
    virtual void onResponse(QNetworkReply *reply) = 0;
};

} // namespace ZW
