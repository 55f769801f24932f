// liveclass-service: the local classroom service for the demo and manual tests.

#include "service/ClassroomService.h"
#include "service/PasswordHasher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

using classroom::ClassroomService;
using classroom::PasswordHasher;
using classroom::ServiceData;
using classroom::ServiceUser;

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
    const QCommandLineOption hashOption(QStringLiteral("hash"),
                                        QStringLiteral("Print a users entry for this password and exit."),
                                        QStringLiteral("password"));
    parser.addOptions({bindOption, portOption, dataOption, ttlOption, hashOption});
    parser.process(app);

    if (parser.isSet(hashOption)) {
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

    const QHostAddress address(parser.value(bindOption));
    if (address.isNull()) {
        std::fprintf(stderr, "liveclass-service: not an address: %s\n", qPrintable(parser.value(bindOption)));
        return 2;
    }
    bool ok = false;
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

    ClassroomService service;
    service.tokens().setTtlSeconds(ttl);
    if (parser.isSet(dataOption)) {
        QString error;
        if (!service.data().loadFile(parser.value(dataOption), &error)) {
            std::fprintf(stderr, "liveclass-service: %s\n", qPrintable(error));
            return 1;
        }
    } else {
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
    std::printf("listening on %s:%u\n", qPrintable(address.toString()), unsigned(service.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
