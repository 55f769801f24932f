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
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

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
    list.add_files({a, upper});
    list.add_files({a});
    QCOMPARE(list.files(), (QStringList{upper, a, b}));  // by UTF-16 code units: "Z" before "a"
    QTableWidget *table = list.table();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("a"));
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("00:00"));
    QCOMPARE(table->item(1, 2)->text(), a);
    QCOMPARE(table->rowHeight(1), 16);

    table->setCurrentCell(1, 0);
    list.deleteBtn_clicked();
    QCOMPARE(list.files(), (QStringList{upper, b}));
    table->setCurrentCell(-1, -1);
    list.deleteBtn_clicked();  // no current row: nothing
    QCOMPARE(list.files().size(), 2);
    list.clearBtn_clicked();
    QCOMPARE(table->rowCount(), 0);
}

void tst_PlayListWnd::networkEntry()
{
    PlayListWnd list;
    const QString url = QStringLiteral("rtmp://127.0.0.1:1935/stream/V1/room7");
    list.add_files({url});
    QCOMPARE(list.files(), QStringList{url});
    QCOMPARE(list.entry(url).name, QStringLiteral("Unknow"));
    QCOMPARE(list.entry(url).duration, QStringLiteral("--:--"));
    QCOMPARE(list.table()->item(0, 0)->text(), QStringLiteral("Unknow"));
    QCOMPARE(list.table()->item(0, 1)->text(), QStringLiteral("--:--"));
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
    qInstallMessageHandler(previous);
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
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy play(&list, &PlayListWnd::play_file);
    QTableWidget *table = list.table();
    QCOMPARE(list.focusWidget(), table);
    table->setCurrentCell(1, 0);
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(play.count(), 1);
    QCOMPARE(play.at(0).at(0).toString(), b);
    list.cellSelected(7, 0);  // no such row
    QCOMPARE(play.count(), 1);
}

QTEST_MAIN(tst_PlayListWnd)
#include "tst_PlayListWnd.moc"
