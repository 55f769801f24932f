#pragma once

#include "network/Interceptor.h"

namespace ZW {

// Reports the service's message of each failed reply through
// AppEvent::errorMessage.
class ErrorResponseInterceptor : public Interceptor
{
public:
    void onRequest(QNetworkRequest &request) override;
    void onResponse(QNetworkReply *reply) override;
};

} // namespace ZW
