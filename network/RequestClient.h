#pragma once

#include "network/HttpResponse.h"
#include "network/Interceptor.h"

#include <QEnableSharedFromThis>
#include <QFuture>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>
#include <QVariant>

#include <memory>

class QNetworkReply;
class QNetworkRequest;
class NetworkAccessManager;

namespace ZW {

// HTTP client of the classroom service. get/post run the blocking request on
// a thread of the global thread pool and return its future at once; each pool
// thread issues requests through a NetworkAccessManager of its own.
//
// Lifetime: clients are made by create() only, and a running request holds a
// reference, so a client whose last owner lets go mid-request is freed (on
// the request's thread) once that request is over.
//
// Bounds: a request ends after the client's time-out in all (its total
// deadline) as well as after that long without data (Qt's transfer
// time-out), and a reply body larger than MaxBodyBytes, on the wire or
// inflated, fails the request with a message saying so.
class RequestClient : public QObject, public QEnableSharedFromThis<RequestClient>
{
    Q_OBJECT
public:
    struct Options
    {
        QString baseUrl;  // replaced by create()'s argument
        bool useDefaultInterceptors = true;
        int timeoutMs = 10000;
    };

    // No reply of the service comes near this; a larger one is refused.
    static constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;

    static QSharedPointer<RequestClient> create(const QString &baseUrl, const Options &options);
    // Process-wide client: base URL from the settings, default interceptors,
    // 10000 ms time-out. Created on the first call, kept until the process ends.
    static QSharedPointer<RequestClient> defaultClient();

    ~RequestClient() override;

    void addDefaultInterceptors();

    QFuture<HttpResponse> get(const QString &path, const QMap<QString, QVariant> &query = {});
    QFuture<HttpResponse> post(const QString &path, const QJsonDocument &body);

    // Blocking; callable on any thread that may run a local event loop.
    HttpResponse getSync(const QString &path, const QMap<QString, QVariant> &query = {});
    HttpResponse postSync(const QString &path, const QJsonDocument &body);

    // Issue one request through the calling thread's manager; the caller owns the reply.
    QNetworkReply *sendGetRequest(const QString &path, const QMap<QString, QVariant> &query = {});
    QNetworkReply *sendPostRequest(const QString &path, const QJsonDocument &body);

    void applyInterceptors(QNetworkRequest &request);
    HttpResponse parseReply(QNetworkReply *reply);

    // The client's base URL, or the service base URL setting when that is empty.
    QString effectiveBaseUrl() const;

signals:
    void requestStarted(const QUrl &url);
    void requestFinished(const QUrl &url, const HttpResponse &response);
    void requestFailed(const QUrl &url, const QString &error);

private:
    RequestClient(const QString &baseUrl, int timeoutMs);

    QUrl buildUrl(const QString &path) const;
    QNetworkRequest buildRequest(const QUrl &url);
    // Waits for the reply (reading its body as it comes, within the bounds
    // above), gives it to the response hooks and parses it.
    HttpResponse finish(QNetworkReply *reply);
    // The envelope of a request this client ended itself.
    HttpResponse failed(QNetworkReply *reply, int code, const QString &msg);
    void applyResponseInterceptors(QNetworkReply *reply);

    static NetworkAccessManager *threadManager();

    // Set at creation, read-only afterwards.
    const QString m_baseUrl;
    const int m_timeoutMs;

    QMutex m_interceptorMutex;  // guards m_interceptors (and is held while the request hooks run)
    QList<std::shared_ptr<Interceptor>> m_interceptors;
};

} // namespace ZW
