#include "network/RequestClient.h"

#include "network/AuthRequestInterceptor.h"
#include "network/DeploymentSettings.h"
#include "network/ErrorResponseInterceptor.h"
#include "network/NetworkAccessManager.h"
#include "network/ReplyBodyReader.h"

#include <QBuffer>
#include <QEventLoop>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QThreadStorage>
#include <QTimer>
#include <QUrlQuery>
#include <QtConcurrent>

namespace ZW {

namespace {

// Qt's error texts quote the request URL whole, user-info included; callers
// log and show the envelope's msg, so the user-info goes before it does.
QString withoutUserInfo(QString text, const QUrl &url)
{
    if (url.userInfo().isEmpty())
        return text;
    for (const QUrl::ComponentFormattingOptions format : {QUrl::PrettyDecoded, QUrl::FullyEncoded, QUrl::FullyDecoded})
        text.replace(url.toString(format), url.toString(format | QUrl::RemoveUserInfo));
    text.replace(url.toDisplayString(), url.toDisplayString(QUrl::RemoveUserInfo));
    // Any other spelling: the secret part at least never passes.
    if (!url.password().isEmpty())
        text.replace(url.password(), QStringLiteral("***"));
    return text;
}

} // namespace

RequestClient::RequestClient(const QString &baseUrl, int timeoutMs)
    : m_baseUrl(baseUrl)
    , m_timeoutMs(timeoutMs)
{
    qRegisterMetaType<HttpResponse>("HttpResponse");
}

RequestClient::~RequestClient() = default;

QSharedPointer<RequestClient> RequestClient::create(const QString &baseUrl, const Options &options)
{
    QSharedPointer<RequestClient> client(new RequestClient(baseUrl, options.timeoutMs));
    if (options.useDefaultInterceptors)
        client->addDefaultInterceptors();
    return client;
}

QSharedPointer<RequestClient> RequestClient::defaultClient()
{
    static const QSharedPointer<RequestClient> client = [] {
        Options options;
        options.useDefaultInterceptors = true;
        options.timeoutMs = 10000;
        // No base URL of its own: the service base URL setting is read at
        // each request, so a changed setting applies at once.
        return create(QString(), options);
    }();
    return client;
}

void RequestClient::addDefaultInterceptors()
{
    QMutexLocker locker(&m_interceptorMutex);
    m_interceptors.append(std::make_shared<AuthRequestInterceptor>());
    m_interceptors.append(std::make_shared<ErrorResponseInterceptor>());
}

NetworkAccessManager *RequestClient::threadManager()
{
    // One manager per thread, deleted when its thread ends (for the main
    // thread: when the application object is destroyed). Pool threads end
    // before that, as the application waits for the global pool.
    static QThreadStorage<NetworkAccessManager *> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(new NetworkAccessManager());
    return managers.localData();
}

QString RequestClient::effectiveBaseUrl() const
{
    return m_baseUrl.isEmpty() ? DeploymentSettings::defaultBaseUrl() : m_baseUrl;
}

QUrl RequestClient::buildUrl(const QString &path) const
{
    return QUrl(effectiveBaseUrl() + path, QUrl::TolerantMode);
}

QNetworkRequest RequestClient::buildRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The value Qt sends by default; set here, it makes Qt hand over the body
    // as sent, so that ReplyBodyReader inflates it within the size limit.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    applyInterceptors(request);
    return request;
}

void RequestClient::applyInterceptors(QNetworkRequest &request)
{
    QMutexLocker locker(&m_interceptorMutex);
    for (const auto &interceptor : qAsConst(m_interceptors))
        interceptor->onRequest(request);
}

void RequestClient::applyResponseInterceptors(QNetworkReply *reply)
{
    // A response hook may block for a whole token refresh; it runs on a copy
    // of the list so that other threads' requests are not held up meanwhile.
    QList<std::shared_ptr<Interceptor>> interceptors;
    {
        QMutexLocker locker(&m_interceptorMutex);
        interceptors = m_interceptors;
    }
    for (const auto &interceptor : qAsConst(interceptors))
        interceptor->onResponse(reply);
}

QNetworkReply *RequestClient::sendGetRequest(const QString &path, const QMap<QString, QVariant> &query)
{
    QUrl url = buildUrl(path);
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (auto it = query.constBegin(); it != query.constEnd(); ++it)
            items.addQueryItem(it.key(), it.value().toString());
        url.setQuery(items);
    }
    const QNetworkRequest request = buildRequest(url);
    emit requestStarted(url);
    return threadManager()->get(request);
}

QNetworkReply *RequestClient::sendPostRequest(const QString &path, const QJsonDocument &body)
{
    const QUrl url = buildUrl(path);
    auto *buffer = new QBuffer();
    buffer->setData(body.toJson());
    buffer->open(QIODevice::ReadOnly);
    const QNetworkRequest request = buildRequest(url);
    emit requestStarted(url);
    QNetworkReply *reply = threadManager()->post(request, buffer);
    // The buffer lives exactly as long as the reply.
    buffer->setParent(reply);
    return reply;
}

HttpResponse RequestClient::getSync(const QString &path, const QMap<QString, QVariant> &query)
{
    return finish(sendGetRequest(path, query));
}

HttpResponse RequestClient::postSync(const QString &path, const QJsonDocument &body)
{
    return finish(sendPostRequest(path, body));
}

HttpResponse RequestClient::finish(QNetworkReply *reply)
{
    // Deleted with its buffer however this function is left.
    std::unique_ptr<QNetworkReply> owner(reply);
    // Qt reads from the socket only as fast as the body is taken from it.
    reply->setReadBufferSize(64 * 1024);
    ReplyBodyReader reader(reply, MaxBodyBytes);
    bool pastDeadline = false;
    if (!reply->isFinished()) {
        QEventLoop loop;
        const auto readSome = [&] {
            reader.read();
            if (reader.failure() != ReplyBodyReader::Failure::None)
                loop.quit();
        };
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, readSome);
        QObject::connect(reply, &QIODevice::readyRead, &loop, readSome);
        // The transfer time-out only measures silence: a reply trickled a
        // byte at a time would hold the request (and whoever waits on it)
        // for ever without this one.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            pastDeadline = true;
            loop.quit();
        });
        deadline.start(m_timeoutMs);
        loop.exec();
    }
    if (pastDeadline) {
        reply->abort();
        return failed(reply, QNetworkReply::OperationCanceledError,
                      QStringLiteral("请求超时：%1 在 %2 秒内未完成，已中止")
                          .arg(reply->url().path(), QString::number(m_timeoutMs / 1000.0)));
    }
    reader.read();
    switch (reader.failure()) {
    case ReplyBodyReader::Failure::None:
        break;
    case ReplyBodyReader::Failure::TooLarge:
        reply->abort();
        return failed(reply, QNetworkReply::OperationCanceledError,
                      QStringLiteral("服务回复过大：%1 的回复超过 %2 MiB，已中止")
                          .arg(reply->url().path())
                          .arg(reader.limit() / (1024 * 1024)));
    case ReplyBodyReader::Failure::UnsupportedEncoding:
        reply->abort();
        return failed(reply, QNetworkReply::ProtocolFailure,
                      QStringLiteral("服务回复无法读取：%1 的内容编码不受支持").arg(reply->url().path()));
    case ReplyBodyReader::Failure::CorruptData:
        reply->abort();
        return failed(reply, QNetworkReply::ProtocolFailure,
                      QStringLiteral("服务回复无法读取：%1 的压缩数据已损坏").arg(reply->url().path()));
    }
    // The body is kept on the reply before the response hooks run, so that
    // the error hook can read the service's message of a failed reply too.
    if (!reply->property("cachedData").isValid())
        reply->setProperty("cachedData", reader.body());
    applyResponseInterceptors(reply);
    return parseReply(reply);
}

HttpResponse RequestClient::failed(QNetworkReply *reply, int code, const QString &msg)
{
    HttpResponse response;
    response.code = code;
    response.msg = msg;
    emit requestFailed(reply->url(), msg);
    return response;
}

HttpResponse RequestClient::parseReply(QNetworkReply *reply)
{
    HttpResponse response;
    if (reply->error() != QNetworkReply::NoError) {
        response.code = int(reply->error());
        response.msg = withoutUserInfo(reply->errorString(), reply->url());
        emit requestFailed(reply->url(), response.msg);
        return response;
    }
    const QVariant cached = reply->property("cachedData");
    if (cached.isValid()) {
        response.body = cached.toByteArray();
    } else if (reply->isReadable()) {
        response.body = reply->readAll();
        reply->setProperty("cachedData", response.body);
    }
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (doc.isObject()) {
        const QJsonObject object = doc.object();
        if (object.contains(QLatin1String("code")))
            response.code = object.value(QLatin1String("code")).toInt();
        if (object.contains(QLatin1String("msg")))
            response.msg = object.value(QLatin1String("msg")).toString();
        if (object.contains(QLatin1String("data")))
            response.data = object.value(QLatin1String("data"));
    }
    emit requestFinished(reply->url(), response);
    return response;
}

QFuture<HttpResponse> RequestClient::get(const QString &path, const QMap<QString, QVariant> &query)
{
    const QSharedPointer<RequestClient> self = sharedFromThis();
    return QtConcurrent::run(QThreadPool::globalInstance(), [self, path, query]() { return self->getSync(path, query); });
}

QFuture<HttpResponse> RequestClient::post(const QString &path, const QJsonDocument &body)
{
    const QSharedPointer<RequestClient> self = sharedFromThis();
    return QtConcurrent::run(QThreadPool::globalInstance(), [self, path, body]() { return self->postSync(path, body); });
}

} // namespace ZW
