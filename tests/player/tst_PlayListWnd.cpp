#include "player/PlayListWnd.h"
#include "tests/common/CaughtLog.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/HostileMedia.h"
#include "tests/player/ModalHelper.h"
#include "tests/player/PlayerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Local files join the list once checked and probed, away from the GUI
// thread: wait for that, and for the table to follow.
bool settled(const PlayListWnd &list)
{
    return TestHelpers::waitFor([&list] { return !list.checking(); }, 20000);
}

QString cell(QTableView *table, int row, int column)
{
    return table->model()->index(row, column).data().toString();
}

} // namespace

class tst_PlayListWnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keyOrderAndDuplicates();
    void networkEntry();
    void textFileIsRefused();
    void durationRounding_data();
    void durationRounding();
    void hugePicturesInAnFlvEntry();
    void saveWritesExactBytes();
    void unwritableTargetIsReported();
    void readingDropsBlankLinesKeepsOrder();
    void activatedRowPlays();
    void manyEntriesFillTheList();
    void probeKeepsItsDeadline();

private:
    QString touch(const QString &name, const QByteArray &bytes = QByteArray());
    QTemporaryDir m_dir;
};

void tst_PlayListWnd::initTestCase()
{
    quietPlayerLogs();
    QVERIFY(m_dir.isValid());
}

QString tst_PlayListWnd::touch(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

void tst_PlayListWnd::keyOrderAndDuplicates()
{
    // Not real media: the MIME test goes by the name, the probe finds nothing.
    const QString b = touch(QStringLiteral("b.mp4"));
    const QString a = touch(QStringLiteral("a.mp4"));
    const QString upper = touch(QStringLiteral("Z.mp4"));
    PlayListWnd list;
    list.add_files({b});
    QVERIFY(settled(list));
    list.add_files({a, upper});
    list.add_files({a});
    QVERIFY(settled(list));
    QCOMPARE(list.files(), (QStringList{upper, a, b}));  // by UTF-16 code units: "Z" before "a"
    QTableView *table = list.table();
    QCOMPARE(table->model()->rowCount(), 3);
    QCOMPARE(cell(table, 1, 0), QStringLiteral("a"));
    QCOMPARE(cell(table, 1, 1), QStringLiteral("00:00"));
    QCOMPARE(cell(table, 1, 2), a);
    QCOMPARE(table->rowHeight(1), 16);

    table->setCurrentIndex(table->model()->index(1, 0));
    list.deleteBtn_clicked();
    QCOMPARE(list.files(), (QStringList{upper, b}));
    table->setCurrentIndex(QModelIndex());
    list.deleteBtn_clicked();  // no current row: nothing
    QCOMPARE(list.files().size(), 2);
    list.clearBtn_clicked();
    QCOMPARE(table->model()->rowCount(), 0);
}

void tst_PlayListWnd::networkEntry()
{
    PlayListWnd list;
    const QString url = QStringLiteral("rtmp://127.0.0.1:1935/stream/V1/room7");
    list.add_files({url});
    QVERIFY(settled(list));
    QCOMPARE(list.files(), QStringList{url});
    QCOMPARE(list.entry(url).name, QStringLiteral("Unknow"));
    QCOMPARE(list.entry(url).duration, QStringLiteral("--:--"));
    QCOMPARE(cell(list.table(), 0, 0), QStringLiteral("Unknow"));
    QCOMPARE(cell(list.table(), 0, 1), QStringLiteral("--:--"));
}

void tst_PlayListWnd::textFileIsRefused()
{
    const QString text = touch(QStringLiteral("notes.txt"), "just some words\n");
    PlayListWnd list;
    clearLog();
    // The test library's own handler comes back after (later tests expect
    // messages through it).
    const QtMessageHandler previous = qInstallMessageHandler(catchLog);
    list.add_files({text, QString()});
    const bool done = settled(list);
    qInstallMessageHandler(previous);
    QVERIFY(done);
    QVERIFY(list.files().isEmpty());
    QVERIFY2(caughtLog().contains(QStringLiteral("This is not media file, file: ") + text),
             qPrintable(caughtLog().join('\n')));
    QVERIFY(caughtLog().contains(QStringLiteral("File is empty!\n")));
}

void tst_PlayListWnd::durationRounding_data()
{
    // Exact durations: PCM at 10 kHz, cut at a sample.
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("probed");  // as ffprobe reports it
    QTest::addColumn<QString>("shown");
    QTest::newRow("59.996 s") << 599960 << "59.996000" << "01:00";
    QTest::newRow("3599.9949 s") << 35999949 << "3599.994900" << "59:59";
    QTest::newRow("3599.995 s") << 35999950 << "3599.995000" << "01:00:00";
}

void tst_PlayListWnd::durationRounding()
{
    QFETCH(int, samples);
    QFETCH(QString, probed);
    QFETCH(QString, shown);
    const QString path = m_dir.filePath(QStringLiteral("tone-%1.wav").arg(samples));
    QVERIFY(TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=10000:cl=mono", "-af",
                                    QStringLiteral("atrim=end_sample=%1").arg(samples), "-c:a", "pcm_u8", path}));
    QCOMPARE(TestHelpers::ffprobe(path).value("format").toObject().value("duration").toString(), probed);
    PlayListWnd list;
    list.add_files({path});
    QVERIFY(settled(list));
    QCOMPARE(list.entry(path).duration, shown);
    QCOMPARE(list.entry(path).name, QStringLiteral("tone-%1").arg(samples));
}

// The duration of an FLV file is probed as the player opens it: pictures
// that its header declares huge are never decoded for the entry.
void tst_PlayListWnd::hugePicturesInAnFlvEntry()
{
    const QString h264 = HostileMedia::h264DeclaringSize(m_dir.path(), QSize(16000, 16000));
    QVERIFY(!h264.isEmpty());
    const QString flv = m_dir.filePath(QStringLiteral("declared-huge.flv"));
    QVERIFY(TestHelpers::runFfmpeg({"-max_pixels", "4096", "-i", h264, "-f", "lavfi", "-i", "sine=duration=3", "-c:v",
                                    "copy", "-c:a", "aac", flv}));
    PeakMemoryWatch memory;
    QVERIFY(memory.valid());
    QTest::ignoreMessage(QtWarningMsg,
                         "Video refused: its 16000x16000 pictures are larger than the limit of 8192x8192 pixels");
    PlayListWnd list;
    list.add_files({flv});
    QVERIFY(settled(list));
    QCOMPARE(list.entry(flv).duration, QStringLiteral("00:03"));
    QVERIFY2(memory.growthMb() < PeakMemoryWatch::boundMb(200),
             qPrintable(QStringLiteral("%1 MiB").arg(memory.growthMb())));
}

void tst_PlayListWnd::saveWritesExactBytes()
{
    const QString x = touch(QStringLiteral("x é.mp4"));
    const QString y = touch(QStringLiteral("y.mkv"));
    const QString target = m_dir.filePath(QStringLiteral("mine.pl"));
    PlayListWnd list;
    QSignalSpy saved(&list, &PlayListWnd::playlist_file_saved);
    QVERIFY(!list.saveBtn_clicked());  // empty: nothing to save, no dialog

    list.add_files({y, x});
    QVERIFY(settled(list));
    QString caption, filter;
    ModalHandler dialog;
    dialog.arm<QFileDialog>([&](QFileDialog *d) {
        caption = d->windowTitle();
        filter = d->nameFilters().join(';');
        d->selectFile(target);
        static_cast<QDialog *>(d)->accept();  // QFileDialog hides it
    });
    QVERIFY(list.saveBtn_clicked());
    QCOMPARE(caption, QStringLiteral("Save Playlist File"));
    QCOMPARE(filter, QStringLiteral("Playlist (*.pl)"));
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), target);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), (x + QLatin1Char('\n') + y + QLatin1Char('\n')).toUtf8());

    // Cancelled: nothing written, nothing reported.
    dialog.arm<QFileDialog>([](QFileDialog *d) { d->reject(); });
    QVERIFY(!list.saveBtn_clicked());
    QCOMPARE(saved.count(), 1);
}

void tst_PlayListWnd::unwritableTargetIsReported()
{
    PlayListWnd list;
    list.add_files({touch(QStringLiteral("z.mp4"))});
    QVERIFY(settled(list));
    QSignalSpy saved(&list, &PlayListWnd::playlist_file_saved);
    // Nothing can be created in /proc, not even by root.
    const QString target = QStringLiteral("/proc/liveclass-test.pl");
    ModalHandler dialog;
    MessageBoxCatcher box;
    dialog.arm<QFileDialog>([&](QFileDialog *d) {
        d->selectFile(target);
        box.arm();
        static_cast<QDialog *>(d)->accept();  // QFileDialog hides it
    });
    QVERIFY(!list.saveBtn_clicked());
    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Cannot write playlist file, file: ") + target), qPrintable(box.text));
    QCOMPARE(saved.count(), 0);
    QVERIFY(!QFile::exists(target));
}

void tst_PlayListWnd::readingDropsBlankLinesKeepsOrder()
{
    const QString file = touch(QStringLiteral("in.pl"), "/m/b.mp4\n\n\n/m/a.mp4\r\n\n/m/c é.mp4");
    QStringList entries{QStringLiteral("untouched")};
    QCOMPARE(PlayListWnd::readPlaylistFile(file, &entries), PlayListWnd::ReadResult::Ok);
    QCOMPARE(entries, (QStringList{"/m/b.mp4", "/m/a.mp4\r", QStringLiteral("/m/c é.mp4")}));

    QDir(m_dir.path()).mkdir(QStringLiteral("dir.pl"));
    entries = QStringList{QStringLiteral("untouched")};
    QCOMPARE(PlayListWnd::readPlaylistFile(m_dir.filePath(QStringLiteral("dir.pl")), &entries),
             PlayListWnd::ReadResult::Unreadable);
    QCOMPARE(PlayListWnd::readPlaylistFile(m_dir.filePath(QStringLiteral("gone.pl")), &entries),
             PlayListWnd::ReadResult::Missing);
    QCOMPARE(entries, QStringList{QStringLiteral("untouched")});
}

void tst_PlayListWnd::activatedRowPlays()
{
    const QString a = touch(QStringLiteral("act-a.mp4"));
    const QString b = touch(QStringLiteral("act-b.mp4"));
    PlayListWnd list;
    list.add_files({a, b});
    QVERIFY(settled(list));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy play(&list, &PlayListWnd::play_file);
    QTableView *table = list.table();
    QCOMPARE(list.focusWidget(), table);
    table->setCurrentIndex(table->model()->index(1, 0));
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(play.count(), 1);
    QCOMPARE(play.at(0).at(0).toString(), b);
    list.cellSelected(7, 0);  // no such row
    QCOMPARE(play.count(), 1);
}

// Thousands of entries, local and network, checked and probed away from the
// GUI thread: the list ends up as if each had been added in turn, and a
// window closed while it fills goes at once.
void tst_PlayListWnd::manyEntriesFillTheList()
{
    const QString clip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("real.mp4"), 2.0, false,
                                                   QStringLiteral("64x64"), 10);
    QVERIFY(!clip.isEmpty());
    const QString words = touch(QStringLiteral("words.txt"), "not media\n");
    QStringList entries;
    for (int i = 0; i < 3000; ++i)
        entries << m_dir.filePath(QStringLiteral("missing/%1.mp4").arg(i));
    for (int i = 0; i < 50; ++i)
        entries << QStringLiteral("rtmp://127.0.0.1/stream/V1/%1").arg(i);
    for (int i = 1; i <= 20; ++i)  // one file, spelled twenty ways
        entries << m_dir.path() + QString(i, QLatin1Char('/')) + QStringLiteral("real.mp4");
    entries << words << clip << clip;

    PlayListWnd list;
    list.load_files(entries);
    QVERIFY(list.checking());
    QVERIFY(settled(list));
    QCOMPARE(list.files().size(), 3000 + 50 + 20);
    QCOMPARE(list.table()->model()->rowCount(), 3070);
    QVERIFY(!list.files().contains(words));
    QCOMPARE(list.entry(clip).duration, QStringLiteral("00:02"));
    QCOMPARE(list.entry(m_dir.path() + QStringLiteral("///real.mp4")).duration, QStringLiteral("00:02"));
    QCOMPARE(list.entry(m_dir.filePath(QStringLiteral("missing/7.mp4"))).duration, QStringLiteral("00:00"));
    QCOMPARE(list.entry(QStringLiteral("rtmp://127.0.0.1/stream/V1/7")).name, QStringLiteral("Unknow"));

    // Replaced while it fills: only the new entries stay.
    list.load_files(entries.mid(0, 2000));
    list.load_files({clip});
    QVERIFY(settled(list));
    QCOMPARE(list.files(), QStringList{clip});

    auto *closing = new PlayListWnd;
    closing->load_files(entries);
    delete closing;  // interrupts its probes and joins their threads
}

// A probe that finds nothing to read gives up at its deadline, or as soon as
// it is told to stop.
void tst_PlayListWnd::probeKeepsItsDeadline()
{
    const QString path = m_dir.filePath(QStringLiteral("silent.fifo"));
    FifoWriter fifo(path, QByteArray(), false);
    QVERIFY(fifo.made());
    QCOMPARE(PlayListWnd::probeDuration(path, 300000), qint64(0));
    // Told to stop while it waits (its stop is asked again and again), it
    // ends then: its deadline, an hour away, would outlast the test.
    int asked = 0;
    QCOMPARE(PlayListWnd::probeDuration(path, 3600 * qint64(1000000), [&asked] { return ++asked > 3; }), qint64(0));
    QVERIFY(asked > 3);
}

QTEST_MAIN(tst_PlayListWnd)
#include "tst_PlayListWnd.moc"
