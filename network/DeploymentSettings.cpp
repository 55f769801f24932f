/*
 * Looks up deployment values in the application's settings store, with nothing cached between
 * calls. The public getters differ only in the key and the built-in fallback they hand to value().
 */
#include "network/DeploymentSettings.h"

#include <QSettings>

QString DeploymentSettings::value(const char *key, const QString &fallback)
{
    // QSettings is reentrant: a fresh object per call is safe on request threads.
    QSettings settings;
    settings.beginGroup(QStringLiteral("deployment"));
    // The fallback applies only when the key is absent from the group; a key stored with an empty
    // string yields that empty string.
    return settings.value(QLatin1String(key), fallback).toString();
}

QString DeploymentSettings::defaultBaseUrl()
{
    return value("defaultBaseUrl", QStringLiteral("http://127.0.0.1:8200"));
}

QString DeploymentSettings::streamServerBase()
{
    return value("streamServerBase", QStringLiteral("rtmp://127.0.0.1:1935"));
}

QString DeploymentSettings::chatFallbackBase()
{
    return value("chatFallbackBase", QStringLiteral("ws://127.0.0.1:8200"));
}

QString DeploymentSettings::captchaId() { return value("captchaId"); }
QString DeploymentSettings::captchaAnswer() { return value("captchaAnswer"); }
QString DeploymentSettings::defaultChatRoomId() { return value("defaultChatRoomId"); }
QString DeploymentSettings::defaultUsername() { return value("defaultUsername"); }
QString DeploymentSettings::defaultPassword() { return value("defaultPassword"); }
