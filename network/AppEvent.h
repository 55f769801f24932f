#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// The process-wide session: what every request and the chat socket send
// (token, device identifier, locale) and what sign-in learns (roles, user),
// plus the application-wide signals.
//
// Thread-safety: the GUI thread writes the session while request threads read
// it, so every accessor takes m_mutex and getters return copies.
class AppEvent : public QObject
{
    Q_OBJECT
public:
    // Created on the first call, from any thread; lives until the process ends.
    static AppEvent *instance();

    QString token() const;
    void setToken(const QString &token);
    // Sets the token only while it still equals expected, in one step; false
    // when another sign-in or logout has changed it meanwhile.
    bool replaceToken(const QString &expected, const QString &token);
    void setTokenExpiry(qint64 expiry);  // seconds since the epoch; 0 = none
    // True when a token is set and the stored expiry has passed (always, for
    // the expiry 0).
    bool isTokenExpired() const;
    bool autoRefreshToken() const;

    QString machineCode() const;  // 32 lower-case hex digits
    QString language() const;     // the system locale's name, e.g. "zh_CN"

    void setRoles(const QStringList &roles);
    bool hasRole(const QString &role) const;  // case-sensitive
    void setUserId(const QString &userId);
    void setUsername(const QString &username);
    QString username() const;

    // Whether a token may be sent: 1 to MaxTokenLength characters of visible
    // ASCII (no spaces, no control characters). The token goes into a header
    // of every request, where a line break would start headers of the
    // sender's choosing.
    static bool isUsableToken(const QString &token);
    static constexpr int MaxTokenLength = 8192;

    // The MD5 digest of the adapter text, in lower-case hex.
    static QString machineCodeFrom(const QString &source);

signals:
    void refreshTokenNeeded();
    void serverLinkSignals(int time);
    void unLockScreenSignals();
    void connectionStateChanged(bool connected);
    void loginExpired(bool expired);
    void errorMessage(const QString &message);

private:
    AppEvent();

    struct Session
    {
        QString token;
        qint64 tokenExpiry = 0;
        QJsonObject configuration;  // carried only
        QString machineCode;
        QString language;
        bool autoRefreshToken = true;
        QStringList roles;
        QString userId;
        QString username;
    };

    mutable QMutex m_mutex;  // guards m_session
    Session m_session;
};
