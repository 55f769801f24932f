// liveclass-service: the local classroom service for the demo and manual tests.

#include "service/ClassroomService.h"
#include "service/PasswordHasher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

using classroom::ClassroomService;
using classroom::PasswordHasher;
using classroom::ServiceData;
using classroom::ServiceUser;

namespace {

// Signs in to a running service and prints the session token, for a
// publisher that needs one (rtmp://host/stream/V1/<room>?token=<token>).
// The password comes from standard input, never from the command line,
// where other users of the machine could read it.
int printToken(const QString &serviceUrl, const QString &username)
{
    // Reads a single line and drops its newline. At end of input the password stays empty and the
    // request is still sent, so the service decides what to answer.
    std::string password;
    std::getline(std::cin, password);
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(serviceUrl + QStringLiteral("/user/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // In milliseconds. A service that accepts the connection but never answers ends the request
    // with an error after this time; without it the loop below could wait forever.
    request.setTransferTimeout(10000);
    const QJsonObject body{{QStringLiteral("username"), username},
                           {QStringLiteral("password"), QString::fromStdString(password)}};
    QNetworkReply *reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The application's own event loop is not running in this mode, so a local one drives the
    // request until finished is emitted. Connecting after post() loses nothing, since the network
    // work needs the loop to run.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion is only scheduled, so the reply can still be read below.
    reply->deleteLater();
    // Covers transport failures and the timeout, and also HTTP error statuses such as 401, for
    // which Qt reports an error too. The JSON envelope is therefore looked at only after a
    // successful status.
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "liveclass-service: sign-in failed: %s\n", qPrintable(reply->errorString()));
        return 1;
    }
    // A body that is not a JSON object gives an empty object here. Its missing code then reads as
    // -1 rather than 0, so it is refused below instead of passing for success.
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    const QString token = envelope.value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString();
    if (envelope.value(QStringLiteral("code")).toInt(-1) != 0 || token.isEmpty()) {
        std::fprintf(stderr, "liveclass-service: sign-in refused: %s\n",
                     qPrintable(envelope.value(QStringLiteral("msg")).toString()));
        return 1;
    }
    // The token goes alone to standard output while failures go to standard error, so a script can
    // capture the output as it is.
    std::printf("%s\n", qPrintable(token));
    return 0;
}

} // namespace

// Runs one of three modes: sign-in, hash, or the service itself, the first one requested winning
// in that order. Returns 2 for an option value that cannot be used and 1 for a failure while doing
// the work, such as a data file that does not load or an address that cannot be bound.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("liveclass-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local classroom service: REST, chat WebSocket, RTMP hooks."));
    parser.addHelpOption();
    const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0 = any free port)."),
                                        QStringLiteral("port"), QStringLiteral("8200"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Users and rooms (JSON)."),
                                        QStringLiteral("file"));
    const QCommandLineOption ttlOption(QStringLiteral("token-ttl"), QStringLiteral("Token lifetime in seconds."),
                                       QStringLiteral("seconds"), QStringLiteral("3600"));
    const QCommandLineOption refreshOption(
        QStringLiteral("refresh-window"),
        QStringLiteral("How long after its expiry a token may still be refreshed, in seconds."),
        QStringLiteral("seconds"), QString::number(classroom::TokenStore::DefaultRefreshWindowSeconds));
    const QCommandLineOption signInOption(
        QStringLiteral("sign-in"),
        QStringLiteral("Sign in to a running service as this user (password on standard input), print the "
                       "session token and exit."),
        QStringLiteral("user"));
    const QCommandLineOption serviceOption(QStringLiteral("service"),
                                           QStringLiteral("Base URL of the running service for --sign-in."),
                                           QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8200"));
    const QCommandLineOption hashOption(QStringLiteral("hash"),
                                        QStringLiteral("Print a users entry for this password and exit."),
                                        QStringLiteral("password"));
    parser.addOptions({bindOption, portOption, dataOption, ttlOption, refreshOption, hashOption, signInOption,
                       serviceOption});
    // Prints the help or a parse error and ends the process itself in those cases, so the code
    // below runs only with known options. Their values are still unchecked strings.
    parser.process(app);

    if (parser.isSet(signInOption))
        return printToken(parser.value(serviceOption), parser.value(signInOption));

    if (parser.isSet(hashOption)) {
        // The name, id and role are placeholders to edit in the printed entry. The salt and
        // iteration count are set on the record first because the hash is computed from those same
        // fields.
        ServiceUser user;
        user.username = QStringLiteral("USERNAME");
        user.userId = QStringLiteral("USERID");
        user.roles = QStringList{QStringLiteral("role.user")};
        user.salt = PasswordHasher::newSalt();
        user.iterations = PasswordHasher::DefaultIterations;
        user.hash = PasswordHasher::hash(parser.value(hashOption), user.salt, user.iterations);
        std::fputs(QJsonDocument(ServiceData::userEntry(user)).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }

    // Parses literal IPv4 or IPv6 addresses and looks up no names, so "localhost" gives a null
    // address and ends with 2.
    const QHostAddress address(parser.value(bindOption));
    if (address.isNull()) {
        std::fprintf(stderr, "liveclass-service: not an address: %s\n", qPrintable(parser.value(bindOption)));
        return 2;
    }
    bool ok = false;
    // Parsed wider than a port so that the range test sees the real number: 70000 is refused here,
    // whereas the cast to quint16 further down would turn it into 4464. A negative number already
    // fails toUInt.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "liveclass-service: bad port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    const int ttl = parser.value(ttlOption).toInt(&ok);
    if (!ok || ttl <= 0) {
        std::fprintf(stderr, "liveclass-service: bad token lifetime: %s\n", qPrintable(parser.value(ttlOption)));
        return 2;
    }

    // Zero is accepted here, unlike for the token lifetime above.
    const int refreshWindow = parser.value(refreshOption).toInt(&ok);
    if (!ok || refreshWindow < 0) {
        std::fprintf(stderr, "liveclass-service: bad refresh window: %s\n",
                     qPrintable(parser.value(refreshOption)));
        return 2;
    }

    // Built only after the options have been checked. Lifetimes and data are set before listen(),
    // so no client can connect to a half-configured service.
    ClassroomService service;
    service.tokens().setTtlSeconds(ttl);
    service.tokens().setRefreshWindowSeconds(refreshWindow);
    if (parser.isSet(dataOption)) {
        QString error;
        if (!service.data().loadFile(parser.value(dataOption), &error)) {
            std::fprintf(stderr, "liveclass-service: %s\n", qPrintable(error));
            return 1;
        }
    } else {
        // Leaving the option out only warns and the service starts empty, while a file that was
        // named but fails to load stops the start.
        std::fprintf(stderr, "liveclass-service: no --data file given: no users and no rooms\n");
    }
    QString error;
    if (!service.listen(address, static_cast<quint16>(port), &error)) {
        std::fprintf(stderr, "liveclass-service: cannot listen on %s:%u: %s\n", qPrintable(address.toString()),
                     port, qPrintable(error));
        return 1;
    }
    if (!address.isLoopback())
        std::fprintf(stderr, "liveclass-service: warning: listening beyond loopback on %s\n",
                     qPrintable(address.toString()));
    // Prints the port the service reports, not the option, because with --port 0 the real number
    // is known only after listen(). The flush matters when standard output is a pipe: the line
    // would otherwise sit in the buffer while app.exec() runs, and a program waiting for it would
    // see nothing.
    std::printf("listening on %s:%u\n", qPrintable(address.toString()), unsigned(service.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
