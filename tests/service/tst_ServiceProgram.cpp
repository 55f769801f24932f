#include "ServiceTestClient.h"
#include "common/TestHelpers.h"
#include "service/PasswordHasher.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The liveclass-service program as the demo runs it: options, the demo data,
// and the publish hooks called by a real nginx-rtmp while ffmpeg publishes.
class tst_ServiceProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hashPrintsUsableEntry();
    void badOptionsAndData_data();
    void badOptionsAndData();
    void demoDataServesTheDemo();
    void nginxPublishHooksMarkRoomLive();
    void hooksOnlyFromLoopback();

private:
    // Starts the program with --port 0 and the given extra arguments; returns the port or 0.
    quint16 startService(QProcess &proc, const QStringList &args);
    QByteArray login(const QString &base, const QString &user, const QString &password);

    QString m_program;
    QString m_demoData;
    QNetworkAccessManager m_nam;
};

void tst_ServiceProgram::initTestCase()
{
    m_program = qEnvironmentVariable("LC_BINARY_DIR") + QStringLiteral("/bin/liveclass-service");
    m_demoData = qEnvironmentVariable("LC_SOURCE_DIR") + QStringLiteral("/service/demo/demo-data.json");
    QVERIFY2(QFile::exists(m_program), qPrintable(m_program));
    QVERIFY2(QFile::exists(m_demoData), qPrintable(m_demoData));
}

quint16 tst_ServiceProgram::startService(QProcess &proc, const QStringList &args)
{
    proc.setProgram(m_program);
    proc.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    proc.start();
    if (!proc.waitForStarted(10000))
        return 0;
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!out.contains('\n') && !deadline.hasExpired() && proc.state() == QProcess::Running) {
        proc.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += proc.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("listening on "))
        return 0;
    return quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
}

QByteArray tst_ServiceProgram::login(const QString &base, const QString &user, const QString &password)
{
    const HttpResult r = httpRequest(
        m_nam, "POST", base + "/user/login",
        QJsonDocument(QJsonObject{{"username", user}, {"password", password}, {"captchaId", ""}, {"captcha", ""}})
            .toJson());
    return r.data().toObject().value("token").toString().toLatin1();
}

void tst_ServiceProgram::hashPrintsUsableEntry()
{
    QProcess proc;
    proc.start(m_program, {"--hash", "pa ss 密码"});
    QVERIFY(proc.waitForFinished(30000));
    QCOMPARE(proc.exitCode(), 0);
    const QJsonObject entry = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    QVERIFY(entry.value("iterations").toInt() >= 100000);
    const QByteArray salt = entry.value("salt").toString().toLatin1();
    const QByteArray hash = entry.value("hash").toString().toLatin1();
    QCOMPARE(QByteArray::fromHex(hash).size(), 32);
    QVERIFY(!entry.contains("password"));
    QVERIFY(classroom::PasswordHasher::verify("pa ss 密码", salt, hash, entry.value("iterations").toInt()));
    QVERIFY(!classroom::PasswordHasher::verify("pa ss", salt, hash, entry.value("iterations").toInt()));

    // A fresh salt every time.
    QProcess second;
    second.start(m_program, {"--hash", "pa ss 密码"});
    QVERIFY(second.waitForFinished(30000));
    QVERIFY(QJsonDocument::fromJson(second.readAllStandardOutput()).object().value("salt").toString()
            != QString::fromLatin1(salt));
}

void tst_ServiceProgram::badOptionsAndData_data()
{
    QTest::addColumn<QByteArray>("fileContent");  // written to a temp file given as --data; empty: no file
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << QByteArray() << QStringList{"--data", "/nonexistent/data.json"} << "cannot open";
    QTest::newRow("not json") << QByteArray("{users") << QStringList{} << "offset";
    QTest::newRow("not an object") << QByteArray("[]") << QStringList{} << "not an object";
    QTest::newRow("user without hash") << QByteArray(R"({"users":[{"username":"a","salt":"00"}]})") << QStringList{}
                                       << "user entry 0";
    QTest::newRow("room without id") << QByteArray(R"({"rooms":[{"name":"x"}]})") << QStringList{} << "room entry 0";
    QTest::newRow("duplicate room") << QByteArray(R"({"rooms":[{"id":"a"},{"id":"a"}]})") << QStringList{}
                                    << "twice";
    QTest::newRow("bad port") << QByteArray("{}") << QStringList{"--port", "70000"} << "bad port";
    QTest::newRow("bad ttl") << QByteArray("{}") << QStringList{"--token-ttl", "soon"} << "bad token lifetime";
    QTest::newRow("bad bind") << QByteArray("{}") << QStringList{"--bind", "nowhere"} << "not an address";
}

void tst_ServiceProgram::badOptionsAndData()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QStringList all{"--port", "0"};
    if (!fileContent.isEmpty()) {
        QFile file(dir.filePath("data.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContent);
        file.close();
        all << "--data" << file.fileName();
    }
    all << args;
    QProcess proc;
    proc.start(m_program, all);
    QVERIFY(proc.waitForFinished(15000));
    QVERIFY(proc.exitCode() != 0);
    const QString err = QString::fromUtf8(proc.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

void tst_ServiceProgram::demoDataServesTheDemo()
{
    QProcess proc;
    const quint16 port = startService(proc, {"--data", m_demoData});
    QVERIFY(port != 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    struct Account
    {
        const char *user;
        const char *password;
        const char *role;
    };
    for (const Account &a : {Account{"viewer", "viewer123", "role.user"},
                             Account{"presenter", "presenter123", "role.admin"}}) {
        const QByteArray token = login(base, a.user, a.password);
        QVERIFY2(!token.isEmpty(), a.user);
        const QJsonObject info = httpRequest(m_nam, "GET", base + "/user/info", {}, token).data().toObject();
        QCOMPARE(info.value("username").toString(), QString::fromLatin1(a.user));
        QCOMPARE(info.value("roleName").toArray(), QJsonArray{QString::fromLatin1(a.role)});
    }
    QVERIFY(login(base, "viewer", "presenter123").isEmpty());

    const QByteArray token = login(base, "viewer", "viewer123");
    const QJsonObject page =
        httpRequest(m_nam, "POST", base + "/room/list", R"({"page":1,"pageSize":100})", token).data().toObject();
    QCOMPARE(page.value("total").toInt(), 3);
    const QJsonArray rooms = page.value("data").toArray();
    QStringList ids;
    for (const QJsonValue &room : rooms) {
        ids << room.toObject().value("id").toString();
        QVERIFY(!room.toObject().value("name").toString().isEmpty());
        QCOMPARE(room.toObject().value("liveStatus").toInt(), 2);
    }
    QCOMPARE(ids, (QStringList{"room-1", "room-2", "room-3"}));

    // The demo data keeps hashes only.
    QFile data(m_demoData);
    QVERIFY(data.open(QIODevice::ReadOnly));
    const QByteArray text = data.readAll();
    QVERIFY(!text.contains("viewer123") && !text.contains("presenter123"));

    // One log line per request, without the token.
    proc.terminate();
    QVERIFY(proc.waitForFinished(10000));
    const QByteArray log = proc.readAllStandardError();
    QVERIFY2(log.contains("POST /user/login 200"), log.constData());
    QVERIFY(log.contains("GET /user/info 200"));
    QVERIFY(!log.contains(token));
    QVERIFY(!log.contains("viewer123"));
}

void tst_ServiceProgram::nginxPublishHooksMarkRoomLive()
{
    const QString nginxProgram = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    if (nginxProgram.isEmpty() || !QFile::exists("/usr/lib/nginx/modules/ngx_rtmp_module.so"))
        QSKIP("nginx with the RTMP module is not installed");

    QProcess service;
    const quint16 port = startService(service, {"--data", m_demoData});
    QVERIFY(port != 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // An nginx of its own, whose hooks point at this service.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("logs"));
    const quint16 rtmpPort = TestHelpers::freeLoopbackPort();
    const QString conf = QStringLiteral(
        "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid %1/nginx.pid;\nerror_log %1/logs/error.log warn;\n"
        "events { worker_connections 64; }\n"
        "rtmp { server { listen 127.0.0.1:%2; chunk_size 4096;\n"
        "  application stream/V1 { live on; record off;\n"
        "    on_publish %3/rtmp/on_publish; on_publish_done %3/rtmp/on_publish_done; } } }\n")
                             .arg(dir.path()).arg(rtmpPort).arg(base);
    QFile confFile(dir.filePath("nginx.conf"));
    QVERIFY(confFile.open(QIODevice::WriteOnly));
    confFile.write(conf.toUtf8());
    confFile.close();
    QProcess nginx;
    nginx.start(nginxProgram, {"-p", dir.path(), "-c", confFile.fileName()});
    QVERIFY(nginx.waitForStarted(10000));
    QVERIFY2(TestHelpers::waitFor([&] {
                 QTcpSocket probe;
                 probe.connectToHost(QHostAddress::LocalHost, rtmpPort);
                 return probe.waitForConnected(200);
             }, 10000),
             "nginx did not start");

    auto member = openChat(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/ws/chat/room-1").arg(port)),
                           login(base, "viewer", "viewer123"));
    QVERIFY(member);
    QSignalSpy notices(member.get(), &QWebSocket::textMessageReceived);

    const auto publish = [&](QProcess &ffmpeg, const QString &room) {
        ffmpeg.start("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                "testsrc2=size=160x120:rate=15", "-t", "60", "-c:v", "libx264", "-preset",
                                "ultrafast", "-g", "15", "-f", "flv",
                                QStringLiteral("rtmp://127.0.0.1:%1/stream/V1/%2").arg(rtmpPort).arg(room)});
    };
    const auto liveStatusOf = [](const QVariant &frame) {
        const QJsonObject notice = QJsonDocument::fromJson(frame.toString().toUtf8()).object();
        if (notice.value("type").toString() != QLatin1String("room_live_status"))
            return -1;
        return QJsonDocument::fromJson(notice.value("content").toString().toUtf8())
            .object().value("liveStatus").toInt(-1);
    };

    QProcess ffmpeg;
    publish(ffmpeg, "room-1");
    QVERIFY(notices.wait(20000));
    QCOMPARE(liveStatusOf(notices.first().first()), 1);

    ffmpeg.terminate();  // ends the publish cleanly
    QVERIFY(ffmpeg.waitForFinished(20000));
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 20000);
    QCOMPARE(liveStatusOf(notices.at(1).first()), 2);

    // A stream name that is no room is refused by nginx on the service's word.
    QProcess stranger;
    publish(stranger, "no-such-room");
    QVERIFY(stranger.waitForFinished(30000));
    QVERIFY(stranger.exitCode() != 0);
    QCOMPARE(notices.size(), 2);

    nginx.terminate();
    nginx.waitForFinished(10000);
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    const QByteArray log = service.readAllStandardError();
    QVERIFY2(log.contains("POST /rtmp/on_publish 200"), log.constData());
    QVERIFY(log.contains("POST /rtmp/on_publish 404"));
}

void tst_ServiceProgram::hooksOnlyFromLoopback()
{
    QHostAddress outside;
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            outside = a;
    }
    if (outside.isNull())
        QSKIP("no non-loopback IPv4 address on this machine");

    QProcess proc;
    const quint16 port = startService(proc, {"--bind", "0.0.0.0", "--token-ttl", "7", "--data", m_demoData});
    QVERIFY(port != 0);
    const QString local = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString remote = QStringLiteral("http://%1:%2").arg(outside.toString()).arg(port);
    const QByteArray form = "application/x-www-form-urlencoded";

    const HttpResult refused = httpRequest(m_nam, "POST", remote + "/rtmp/on_publish", "name=room-1", {}, form);
    QCOMPARE(refused.status, 403);
    const QByteArray token = login(local, "viewer", "viewer123");
    QCOMPARE(httpRequest(m_nam, "POST", local + "/room", R"({"id":"room-1"})", token).data().toObject()
                 .value("liveStatus").toInt(),
             2);
    QCOMPARE(httpRequest(m_nam, "POST", local + "/rtmp/on_publish", "name=room-1", {}, form).status, 200);

    // --token-ttl reaches the login reply.
    const HttpResult r = httpRequest(m_nam, "POST", local + "/user/login",
                                     R"({"username":"viewer","password":"viewer123"})");
    QCOMPARE(r.data().toObject().value("expiresIn").toInt(), 7);

    proc.terminate();
    QVERIFY(proc.waitForFinished(10000));
    QVERIFY(proc.readAllStandardError().contains("listening beyond loopback"));
}

QTEST_GUILESS_MAIN(tst_ServiceProgram)
#include "tst_ServiceProgram.moc"
