/*
 * Runs the built service binary as a child process and judges it from outside, by exit codes,
 * printed output, HTTP replies and chat frames. initTestCase resolves the paths that the tests
 * depend on. Tests that need a running server get its port from startService and a token from
 * login, then send requests to it. The tests share just those paths and the network manager; each
 * starts its own processes, so none relies on what another left behind. Standard error is read
 * after the process has finished, when the log is complete.
 */
#include "ServiceTestClient.h"
#include "common/TestHelpers.h"
#include "service/PasswordHasher.h"

#include <QDirIterator>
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
    // Qt Test pairs this with badOptionsAndData by the _data suffix and runs that test once for
    // each row added here.
    void badOptionsAndData_data();
    void badOptionsAndData();
    void demoDataServesTheDemo();
    void nginxPublishNeedsPresenterToken();
    void hooksOnlyFromLoopback();

private:
    // Starts the program with --port 0 and the given extra arguments; returns the port or 0.
    quint16 startService(QProcess &proc, const QStringList &args);
    // Returns the session token, or an empty array when the reply carries none, which is how a
    // refused login shows.
    QByteArray login(const QString &base, const QString &user, const QString &password);

    // Both paths are set in initTestCase; if its checks fail, Qt Test runs none of the test
    // functions.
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

// Port 0 lets the system pick a free port, so the number must be read back from the first line on
// standard output. Standard error is left unread in the QProcess for the caller to inspect later.
quint16 tst_ServiceProgram::startService(QProcess &proc, const QStringList &args)
{
    proc.setProgram(m_program);
    proc.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    proc.start();
    if (!proc.waitForStarted(10000))
        return 0;
    QByteArray out;
    QDeadlineTimer deadline(15000);
    // Output may arrive in pieces, so it is gathered until a full line is there. A program that
    // exits early ends the loop through its state instead of using up the 15 seconds.
    while (!out.contains('\n') && !deadline.hasExpired() && proc.state() == QProcess::Running) {
        // Each pass waits just for what is left of the shared deadline; the minimum of 1 covers a
        // deadline that expires between the loop check and this call.
        proc.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += proc.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("listening on "))
        return 0;
    // The port is whatever follows the last colon: a line ending in ":40123" gives 40123. Text
    // that is not a number gives 0, which callers treat as a failed start.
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
    // The space and the non-ASCII characters check that the password passes through the command
    // line whole; verify below gets the same text.
    proc.start(m_program, {"--hash", "pa ss 密码"});
    QVERIFY(proc.waitForFinished(30000));
    QCOMPARE(proc.exitCode(), 0);
    const QJsonObject entry = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    QVERIFY(entry.value("iterations").toInt() >= 100000);
    const QByteArray salt = entry.value("salt").toString().toLatin1();
    const QByteArray hash = entry.value("hash").toString().toLatin1();
    // The hash is printed as hex, so 32 bytes are 64 digits. Salt and hash go to verify as
    // printed, not decoded.
    QCOMPARE(QByteArray::fromHex(hash).size(), 32);
    QVERIFY(!entry.contains("password"));
    QVERIFY(classroom::PasswordHasher::verify("pa ss 密码", salt, hash, entry.value("iterations").toInt()));
    // The prefix "pa ss" must fail; it would pass if hashing stopped at the part that is not
    // ASCII.
    QVERIFY(!classroom::PasswordHasher::verify("pa ss", salt, hash, entry.value("iterations").toInt()));

    // A fresh salt every time.
    QProcess second;
    second.start(m_program, {"--hash", "pa ss 密码"});
    QVERIFY(second.waitForFinished(30000));
    QVERIFY(QJsonDocument::fromJson(second.readAllStandardOutput()).object().value("salt").toString()
            != QString::fromLatin1(salt));
}

// Each row gives the file content, extra arguments and a fragment expected on standard error. Rows
// that test an option use "{}" as data, an object with no entries to reject, so the complaint has
// to come from the option.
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
    // 70000 is above 65535, the largest port number.
    QTest::newRow("bad port") << QByteArray("{}") << QStringList{"--port", "70000"} << "bad port";
    QTest::newRow("bad ttl") << QByteArray("{}") << QStringList{"--token-ttl", "soon"} << "bad token lifetime";
    QTest::newRow("bad refresh window") << QByteArray("{}") << QStringList{"--refresh-window", "-1"}
                                        << "bad refresh window";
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
    // The row's arguments come last, after the default "--port 0". The bad port row therefore
    // passes "--port" twice and relies on the later value being the one that is checked.
    all << args;
    QProcess proc;
    proc.start(m_program, all);
    // A program that accepted the bad input would go on serving, so running into this timeout is
    // also a failure.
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
    // The password is valid, but for another account, so it must be matched against the named
    // user.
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
        // 2 is the status of a room without a broadcast; the publish test below sees 1 when one
        // starts and 2 when it ends.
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
    // This token was sent with the room list request, and the password in the login body, so both
    // had a chance to reach the log.
    QVERIFY(!log.contains(token));
    QVERIFY(!log.contains("viewer123"));
}

// nginx-rtmp with the scripts' own configuration, its hooks pointing at the
// program: only a presenter's token, appended to the stream URL, publishes;
// neither token shows in any log.
void tst_ServiceProgram::nginxPublishNeedsPresenterToken()
{
    // Given explicit directories, findExecutable searches those instead of PATH, which often lacks
    // /usr/sbin for ordinary users.
    const QString nginxProgram = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    if (nginxProgram.isEmpty() || !QFile::exists("/usr/lib/nginx/modules/ngx_rtmp_module.so"))
        QSKIP("nginx with the RTMP module is not installed");

    QProcess service;
    const quint16 port = startService(service, {"--data", m_demoData});
    QVERIFY(port != 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QTemporaryDir dir;
    // The number has to be known before nginx starts, because it goes into both the configuration
    // and the publish URLs.
    const quint16 rtmpPort = TestHelpers::freeLoopbackPort();
    QProcess confWriter;
    // With bash -c, the first argument after the script becomes $0: here the source directory,
    // followed by the temp directory, RTMP port and service URL as $1 to $3. Passing them as
    // arguments keeps unusual characters in paths out of the script text.
    confWriter.start("bash", {"-c", ". \"$0/scripts/lib/env.sh\" && lc_nginx_conf \"$1\" \"$2\" \"$3\"",
                              qEnvironmentVariable("LC_SOURCE_DIR"), dir.path(), QString::number(rtmpPort), base});
    QVERIFY(confWriter.waitForFinished(10000));
    QCOMPARE(confWriter.exitCode(), 0);
    QProcess nginx;
    // The temp directory is the prefix, so relative paths resolve inside it and the logs can be
    // read from there at the end. nginx has to stay in the foreground, or terminate() below would
    // not reach it.
    nginx.start(nginxProgram, {"-p", dir.path(), "-c", dir.filePath("nginx.conf")});
    QVERIFY(nginx.waitForStarted(10000));
    // waitForStarted just tells that the process exists; connecting shows that the RTMP port is
    // open.
    QVERIFY2(TestHelpers::waitFor([&] {
                 QTcpSocket probe;
                 probe.connectToHost(QHostAddress::LocalHost, rtmpPort);
                 return probe.waitForConnected(200);
             }, 10000),
             "nginx did not start");

    auto member = openChat(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/ws/chat/room-1").arg(port)),
                           login(base, "viewer", "viewer123"));
    QVERIFY(member);
    // The spy records each text frame, not just live notices. The counts of 0 and 2 below
    // therefore also require that the room gets no other message meanwhile.
    QSignalSpy notices(member.get(), &QWebSocket::textMessageReceived);

    // The documented way to a publish token: sign in through the program.
    QProcess signIn;
    signIn.start(m_program, {"--sign-in", "presenter", "--service", base});
    // The password goes in through standard input, not the arguments; closing the channel marks
    // its end. Standard output must then hold nothing but the token, as the size check of 64
    // confirms.
    signIn.write("presenter123\n");
    signIn.closeWriteChannel();
    QVERIFY(signIn.waitForFinished(30000));
    QCOMPARE(signIn.exitCode(), 0);
    const QByteArray presenterToken = signIn.readAllStandardOutput().trimmed();
    QCOMPARE(presenterToken.size(), 64);
    const QByteArray viewerToken = login(base, "viewer", "viewer123");

    // Starts ffmpeg and returns without waiting. "-re" sends the test picture at its natural
    // speed, so an accepted publish lasts up to the 60 seconds of "-t".
    const auto publish = [&](QProcess &ffmpeg, const QString &room, const QByteArray &token) {
        QString url = QStringLiteral("rtmp://127.0.0.1:%1/stream/V1/%2").arg(rtmpPort).arg(room);
        if (!token.isEmpty())
            url += QStringLiteral("?token=") + QString::fromLatin1(token);
        ffmpeg.start("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                "testsrc2=size=160x120:rate=15", "-t", "60", "-c:v", "libx264", "-preset",
                                "ultrafast", "-g", "15", "-f", "flv", url});
    };
    const auto refused = [&](const QString &room, const QByteArray &token) {
        QProcess ffmpeg;
        publish(ffmpeg, room, token);
        // An accepted publisher would still be running after 30 of its 60 seconds, so the wait
        // fails and the result is false. The same happens if ffmpeg cannot be started, so a
        // missing ffmpeg does not pass as a refusal.
        return ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() != 0;
    };
    // The frame is JSON whose content field is itself a JSON text, so it is parsed twice. Frames
    // of another type, or without a status, give -1, which matches neither 1 nor 2.
    const auto liveStatusOf = [](const QVariant &frame) {
        const QJsonObject notice = QJsonDocument::fromJson(frame.toString().toUtf8()).object();
        if (notice.value("type").toString() != QLatin1String("room_live_status"))
            return -1;
        return QJsonDocument::fromJson(notice.value("content").toString().toUtf8())
            .object().value("liveStatus").toInt(-1);
    };

    // Refused publishers: nginx drops them on the service's word, nobody hears of it.
    QVERIFY2(refused("room-1", QByteArray()), "a publisher without a token was taken");
    QVERIFY2(refused("room-1", "0123456789abcdef"), "a publisher with an unknown token was taken");
    QVERIFY2(refused("room-1", viewerToken), "a viewer's token published");
    QVERIFY2(refused("no-such-room", presenterToken), "a stream that is no room was taken");
    QCOMPARE(notices.size(), 0);

    QProcess ffmpeg;
    publish(ffmpeg, "room-1", presenterToken);
    // wait() counts only signals that arrive during the call. It works here because publish()
    // returns without running the event loop, so the notice cannot be delivered earlier.
    QVERIFY(notices.wait(20000));
    QCOMPARE(liveStatusOf(notices.first().first()), 1);

    // A stranger's refused attempt while the presenter is live ends nothing.
    QVERIFY(refused("room-1", QByteArray()));
    QCOMPARE(ffmpeg.state(), QProcess::Running);

    ffmpeg.terminate();  // ends the publish cleanly
    QVERIFY(ffmpeg.waitForFinished(20000));
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 20000);
    QCOMPARE(liveStatusOf(notices.at(1).first()), 2);

    nginx.terminate();
    QVERIFY(nginx.waitForFinished(10000));
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    const QByteArray log = service.readAllStandardError();
    QVERIFY2(log.contains("POST /rtmp/on_publish 200"), log.constData());
    // These look for each status anywhere in the log; they do not tie 403 or 404 to a particular
    // attempt above.
    QVERIFY(log.contains("POST /rtmp/on_publish 403"));
    QVERIFY(log.contains("POST /rtmp/on_publish 404"));
    QVERIFY(!log.contains(presenterToken) && !log.contains(viewerToken));

    // nginx logged the publishes, without their query.
    QDirIterator logs(dir.filePath("logs"), QDir::Files);
    QByteArray nginxLogs;
    while (logs.hasNext()) {
        QFile file(logs.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        nginxLogs += file.readAll();
    }
    // The URL path splits into the application "stream/V1" and the stream name "room-1". This line
    // must be present, or the absence checks below could pass on empty logs.
    QVERIFY2(nginxLogs.contains("PUBLISH \"stream/V1\" \"room-1\""), nginxLogs.constData());
    QVERIFY2(!nginxLogs.contains(presenterToken) && !nginxLogs.contains(viewerToken) && !nginxLogs.contains("token="),
             nginxLogs.constData());
}

// Sends the same valid publish form through two addresses of this machine, so that the address is
// the one thing that differs between refusal and acceptance.
void tst_ServiceProgram::hooksOnlyFromLoopback()
{
    QHostAddress outside;
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        // IPv6 addresses are passed over, since the URL below would need brackets around them.
        // With several matches the last one is used.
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

    const QByteArray publish = "name=room-1&token=" + login(local, "presenter", "presenter123");
    const HttpResult refused = httpRequest(m_nam, "POST", remote + "/rtmp/on_publish", publish, {}, form);
    QCOMPARE(refused.status, 403);
    const QByteArray token = login(local, "viewer", "viewer123");
    // The room has to be read before the local publish below, which is accepted: at this point 2
    // shows that the refused hook changed nothing.
    QCOMPARE(httpRequest(m_nam, "POST", local + "/room", R"({"id":"room-1"})", token).data().toObject()
                 .value("liveStatus").toInt(),
             2);
    // Acceptance here proves that the form and token were good, so the 403 above was not caused by
    // them.
    QCOMPARE(httpRequest(m_nam, "POST", local + "/rtmp/on_publish", publish, {}, form).status, 200);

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
