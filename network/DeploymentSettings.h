#pragma once

#include <QString>

// Deployment values from the group "deployment" of the application's default
// settings store. Each getter reads the store at call time, so a change takes
// effect with the next request. Secrets (password, captcha) have no built-in
// value.
class DeploymentSettings
{
public:
    static QString defaultBaseUrl();     // "http://127.0.0.1:8200"
    static QString streamServerBase();   // "rtmp://127.0.0.1:1935"
    static QString chatFallbackBase();   // "ws://127.0.0.1:8200"
    static QString captchaId();          // empty
    static QString captchaAnswer();      // empty
    static QString defaultChatRoomId();  // empty
    static QString defaultUsername();    // empty
    static QString defaultPassword();    // empty

private:
    static QString value(const char *key, const QString &fallback = QString());
};
