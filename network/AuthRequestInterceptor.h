#pragma once

#include "network/Interceptor.h"

namespace ZW {

// Adds the session headers to each request; on a 401 reply renews the token
// through the refresh client, or ends the session when that fails.
class AuthRequestInterceptor : public Interceptor
{
public:
    void onRequest(QNetworkRequest &request) override;
    void onResponse(QNetworkReply *reply) override;

    // Path of the token refresh call.
    static const char *const RefreshPath;
};

} // namespace ZW
