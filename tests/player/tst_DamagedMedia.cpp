#include "player/PlayerController.h"
#include "player/VideoState.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/PlayerTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// One damaged file and what became of it.
struct Case {
    QString path;
    QString source;      // the container it was made from
    QString damage;      // "cut at N bytes" or "N bytes flipped"
    qint64 cutAt = -1;   // truncations only
    QString outcome;     // "played", "failed" or "hung"
    QString message;     // the failure message, if any
    qint64 endMs = 0;    // until played or failed
    qint64 destroyMs = 0;
};

// A playback of one case through the controller, as the player windows run
// it: start, wait for the end or the failure, destroy.
struct Slot {
    std::unique_ptr<PlayerController> controller;
    std::shared_ptr<QString> message;
    // Pictures shown (video play thread).
    std::shared_ptr<std::atomic<int>> presented;
    Case *current = nullptr;
    QElapsedTimer clock;
};

// A finite input with video has played to its end when pictures of it were
// shown and its read loop reached the end of the input and then left (it
// leaves only once the decoders and the play threads have used up what it
// read). One that ended without a picture must be reported as failed.
bool playedToTheEnd(Slot &s)
{
    bool ended = false;
    s.controller->withVideoState([&ended](VideoState &is) { ended = is.eof && is.read_thread_exit == -1; });
    return ended && *s.presented > 0;
}

// Damaged input makes the engine warn a lot; only this test's own lines show.
void quietDamagedMediaLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false\ndefault.info=true"));
    av_log_set_level(AV_LOG_QUIET);
}

constexpr int kParallel = 4;
constexpr qint64 kEndDeadlineMs = 30000;
constexpr qint64 kDestroyDeadlineMs = 10000;

} // namespace

// Damaged media through the playback controller: a small corpus of seeded
// truncations and byte flips of short files that the ffmpeg command line
// makes (Matroska, MP4, FLV, MPEG-TS, WebM). Each file either plays what it
// can and ends, or fails with "Playback failed" and a reason; none crashes
// or hangs, and no playback outlives its controller by more than moments.
class tst_DamagedMedia : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void corpusEndsCleanly();

private:
    void damage(const QString &source, QRandomGenerator &random);
    QTemporaryDir m_dir;
    std::vector<Case> m_cases;
};

void tst_DamagedMedia::initTestCase()
{
    quietDamagedMediaLogs();
    QVERIFY(m_dir.isValid());
    // Seeded: the same corpus every run.
    QRandomGenerator random(20240528);
    for (const char *ext : {"mkv", "mp4", "flv", "ts", "webm"}) {
        const QString source = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("source.%1").arg(ext), 1.0, true,
                                                         QStringLiteral("160x120"), 25);
        QVERIFY2(!source.isEmpty(), ext);
        damage(source, random);
    }
}

void tst_DamagedMedia::damage(const QString &source, QRandomGenerator &random)
{
    QFile in(source);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray whole = in.readAll();
    QVERIFY(whole.size() > 8000);
    const QString ext = QFileInfo(source).suffix();
    auto write = [&](const QByteArray &bytes, const QString &damage, qint64 cutAt) {
        Case c;
        c.path = m_dir.filePath(QStringLiteral("damaged-%1.%2").arg(m_cases.size(), 3, 10, QLatin1Char('0')).arg(ext));
        c.source = ext;
        c.damage = damage;
        c.cutAt = cutAt;
        QFile out(c.path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), qint64(bytes.size()));
        m_cases.push_back(c);
    };
    // Truncations: five where only the headers survive (1500 to 4000
    // bytes), five anywhere.
    for (int i = 0; i < 10; ++i) {
        const int at = i < 5 ? 1500 + int(random.bounded(2500)) : 100 + int(random.bounded(whole.size() - 100));
        write(whole.left(at), QStringLiteral("cut at %1 bytes").arg(at), at);
    }
    // Byte flips: a few bytes anywhere, headers included.
    for (int i = 0; i < 10; ++i) {
        QByteArray bytes = whole;
        const int flips = 1 + int(random.bounded(8));
        for (int f = 0; f < flips; ++f) {
            const int at = int(random.bounded(bytes.size()));
            bytes[at] = char(bytes.at(at) ^ char(1 + random.bounded(255)));
        }
        write(bytes, QStringLiteral("%1 bytes flipped").arg(flips), -1);
    }
}

void tst_DamagedMedia::corpusEndsCleanly()
{
    size_t next = 0;
    Slot lanes[kParallel];
    auto finish = [](Slot &s, const QString &outcome) {
        s.current->outcome = outcome;
        s.current->message = *s.message;
        s.current->endMs = s.clock.elapsed();
        QElapsedTimer destroy;
        destroy.start();
        s.controller.reset();
        s.current->destroyMs = destroy.elapsed();
        s.current = nullptr;
    };
    auto busy = [&] {
        for (Slot &s : lanes)
            if (s.current)
                return true;
        return false;
    };
    while (next < m_cases.size() || busy()) {
        for (Slot &s : lanes) {
            if (!s.current && next < m_cases.size()) {
                s.current = &m_cases[next++];
                s.controller = std::make_unique<PlayerController>();
                quietDamagedMediaLogs();  // the controller's FFmpeg set-up raised the level
                s.message = std::make_shared<QString>();
                s.presented = std::make_shared<std::atomic<int>>(0);
                auto message = s.message;
                auto presented = s.presented;
                connect(s.controller.get(), &PlayerController::showMessage, s.controller.get(),
                        [message](const QString &text) { *message = text; });
                connect(s.controller.get(), &PlayerController::frameReady, s.controller.get(),
                        [presented](AVFrame *) { ++*presented; }, Qt::DirectConnection);
                s.clock.start();
                s.controller->startPlay(s.current->path);
            }
        }
        TestHelpers::waitFor(
            [&] {
                for (Slot &s : lanes) {
                    if (s.current
                        && (!s.message->isEmpty() || playedToTheEnd(s)
                            || s.clock.elapsed() > kEndDeadlineMs))
                        return true;
                }
                return false;
            },
            int(kEndDeadlineMs));
        for (Slot &s : lanes) {
            if (!s.current)
                continue;
            if (!s.message->isEmpty())
                finish(s, QStringLiteral("failed"));
            else if (playedToTheEnd(s))
                finish(s, QStringLiteral("played"));
            else if (s.clock.elapsed() > kEndDeadlineMs)
                finish(s, QStringLiteral("hung"));
        }
    }

    int played = 0, failed = 0;
    QStringList problems;
    for (const Case &c : m_cases) {
        const QString what = QStringLiteral("%1 (%2, %3): %4").arg(QFileInfo(c.path).fileName(), c.source, c.damage, c.outcome);
        qInfo("%s after %lld ms%s", qPrintable(what), c.endMs,
              c.message.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + QString(c.message).replace('\n', " / ")));
        if (c.outcome == QLatin1String("played"))
            ++played;
        else if (c.outcome == QLatin1String("failed"))
            ++failed;
        if (c.outcome == QLatin1String("hung"))
            problems << what;
        if (c.destroyMs > kDestroyDeadlineMs)
            problems << QStringLiteral("%1: controller destroyed in %2 ms").arg(what).arg(c.destroyMs);
        // A failure names the file and says why.
        const QStringList lines = c.message.split(QLatin1Char('\n'));
        if (c.outcome == QLatin1String("failed")
            && (lines.value(0) != QStringLiteral("Playback failed: %1").arg(c.path) || lines.value(1).isEmpty()))
            problems << QStringLiteral("%1: message \"%2\"").arg(what, c.message);
        // Only the headers of a Matroska file: nothing in it can play.
        if (c.source == QLatin1String("mkv") && c.cutAt >= 0 && c.cutAt <= 4000 && c.outcome != QLatin1String("failed"))
            problems << QStringLiteral("%1: expected to fail").arg(what);
    }
    qInfo("corpus of %d damaged files: %d played to their end, %d failed with a reason", int(m_cases.size()), played,
          failed);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_DamagedMedia)
#include "tst_DamagedMedia.moc"
