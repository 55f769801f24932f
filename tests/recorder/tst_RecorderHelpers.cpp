/*
 * Checks how recordings are prepared: which output paths are accepted, what is created or logged
 * on the way, which container names reach an FFmpeg muxer, and what a default parameter set holds.
 * The path tests build a real directory tree in a fresh temporary folder, call the function, then
 * inspect the return value, the disk and the captured log together. Inputs come from table rows,
 * and the fixture keeps no members, so a row inherits nothing from the one before.
 */
#include "recorder/RecorderHelpers.h"

#include "framework/LogCapture.h"
#include "framework/muxer/MuxerFormat.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace av::recorder;

// Qt Test finds the slots through the meta-object and pairs a slot with its "_data" namesake by
// name alone, so both must be renamed together.
class tst_RecorderHelpers : public QObject {
    Q_OBJECT

private slots:
    void prepareOutputPath_data();
    void prepareOutputPath();
    void bareFileName();
    void unusableDirectory_data();
    void unusableDirectory();
    void containerFormats();
    void defaults();
    void parameterRecordsArePolymorphic();
};

// A refused extension doesn't prevent the directory from being made: "d/output" expects false, yet
// "d" must exist afterwards. An empty createdDir skips that check.
void tst_RecorderHelpers::prepareOutputPath_data()
{
    QTest::addColumn<QString>("relative"); // under a fresh temporary directory
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("createdDir"); // relative directory that must exist afterwards

    QTest::newRow("existing dir mp4") << "out.mp4" << true << "";
    QTest::newRow("two missing dirs mkv") << "a/b/out.mkv" << true << "a/b";
    QTest::newRow("capital extension") << "c/OUT.FLAC" << true << "c";
    QTest::newRow("no dot") << "d/output" << false << "d";
    QTest::newRow("txt") << "e/out.txt" << false << "e";
    // A leading dot marks a hidden name, not an extension, so ".mp4" is refused although "mp4" is
    // a supported format.
    QTest::newRow("hidden name only") << ".mp4" << false << "";
    QTest::newRow("dot dir element") << "f/." << false << "f";
    QTest::newRow("trailing dot") << "out." << false << "";
    // Only the part after the last dot decides: "webm" counts here and "final" is ignored.
    QTest::newRow("two dots") << "clip.final.webm" << true << "";
    QTest::newRow("file as parent") << "plainfile/out.mp4" << true << "";
    QTest::newRow("file as parent, bad extension") << "plainfile/out.doc" << false << "";
}

void tst_RecorderHelpers::prepareOutputPath()
{
    QFETCH(QString, relative);
    QFETCH(bool, expected);
    QFETCH(QString, createdDir);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // Opening for writing creates the empty file, and the scope closes it before the call
        // under test.
        QFile plain(dir.filePath("plainfile"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    LogCapture log(av::utils::INFO);
    const std::string path = dir.filePath(relative).toStdString();
    // The qualification is needed: inside this class the bare name would find the test slot, which
    // takes no arguments.
    QCOMPARE(av::recorder::prepareOutputPath(path), expected);
    if (!createdDir.isEmpty())
        QVERIFY(QFileInfo(dir.filePath(createdDir)).isDir());
    // The regular file standing where the parent would be is left alone.
    QVERIFY(QFileInfo(dir.filePath("plainfile")).isFile());
    // Holds for the refused rows too: a bad extension is reported by the return value alone.
    QVERIFY(log.lines().empty());
}

void tst_RecorderHelpers::bareFileName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process. Results are gathered first and checked
    // only after it is restored, because a failing QVERIFY leaves the function at once and would
    // strand later tests in a deleted folder.
    QVERIFY(QDir::setCurrent(dir.path()));
    const bool upper = av::recorder::prepareOutputPath("RECORDING.MP4");
    const bool empty = av::recorder::prepareOutputPath("");
    const QStringList entries = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(upper);
    QVERIFY(!empty);
    // A bare name has no parent to create, and the output file itself isn't created either.
    QVERIFY(entries.isEmpty());
}

void tst_RecorderHelpers::unusableDirectory_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("errorPrefix");

    // A file in the parent chain means the directory is missing; creating it fails.
    QTest::newRow("file in the parent chain") << "plainfile/sub/out.mp4" << "Cannot create output directory: Not a directory";
    // A status query that fails for another reason than "not found".
    QTest::newRow("symlink loop") << "loop/out.mp4" << "Invalid output path: ";
}

void tst_RecorderHelpers::unusableDirectory()
{
    QFETCH(QString, relative);
    QFETCH(QString, errorPrefix);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        QFile plain(dir.filePath("plainfile"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    // A link pointing to itself exists but can't be resolved, so a status query through it fails
    // with a loop error instead of "not found".
    QVERIFY(QFile::link(dir.filePath("loop"), dir.filePath("loop")));
    LogCapture log(av::utils::INFO);
    QVERIFY(!av::recorder::prepareOutputPath(dir.filePath(relative).toStdString()));
    // Must come before lines()[0] below: a failed comparison returns, so the index is never used
    // on an empty log.
    QCOMPARE(int(log.lines().size()), 1);
    QCOMPARE(log.countPrefix(errorPrefix.toStdString()), 1);
    QCOMPARE(log.lines()[0].level, int(av::utils::ERROR));
}

void tst_RecorderHelpers::containerFormats()
{
    const auto formats = supportedContainerFormats();
    // The count and both ends of the list are pinned, so adding or reordering formats means
    // updating these three checks.
    QCOMPARE(int(formats.size()), 11);
    QCOMPARE(formats.front(), std::string("mp4"));
    QCOMPARE(formats.back(), std::string("flac"));
    // Every accepted name opens as one of FFmpeg's muxers once mapped.
    for (const std::string& name : formats) {
        const std::string muxer = av::muxer::muxerFormatName(name);
        // With only a short name given, the lookup matches muxer names and returns null for an
        // unknown one; no file extension can rescue a wrong mapping.
        QVERIFY2(av_guess_format(muxer.c_str(), nullptr, nullptr), name.c_str());
    }
}

// Fields compared with a plainly constructed record follow the struct's own initial values, while
// those compared with literals stay fixed even if the struct changes.
void tst_RecorderHelpers::defaults()
{
    const AVRecorderParams d = defaultAVRecorderParams();
    AVRecorderParams plain;
    QCOMPARE(plain.videoParams.codecName, std::string("libx264"));
    QCOMPARE(d.videoParams.codecName, std::string("h264"));
    // The codec name is a known difference, "libx264" against "h264", so it is levelled here to
    // let the later comparison of v with pv pass.
    plain.videoParams.codecName = "h264";

    QCOMPARE(d.recorderType, plain.recorderType);
    QCOMPARE(d.recorderType, 0);
    QCOMPARE(d.outputPath, std::string());
    QCOMPARE(d.format, plain.format);
    QCOMPARE(d.enableAudio, plain.enableAudio);
    QCOMPARE(d.enableVideo, plain.enableVideo);
    QCOMPARE(d.enableSync, plain.enableSync);
    QCOMPARE(d.syncThreshold, int64_t(40));
    QCOMPARE(d.syncCorrection, plain.syncCorrection);

    const auto& a = d.audioParams;
    const auto& pa = plain.audioParams;
    // The type numbers tell the records apart: 0 for the combined set, 1 for audio, 2 for video.
    QCOMPARE(a.recorderType, 1);
    QCOMPARE(a.capturerType, pa.capturerType);
    QCOMPARE(a.sampleRate, 44100);
    QCOMPARE(a.channels, pa.channels);
    QCOMPARE(a.bitsPerSample, pa.bitsPerSample);
    QCOMPARE(a.sampleFormat, pa.sampleFormat);
    QCOMPARE(a.codecName, std::string("aac"));
    QCOMPARE(a.bitRate, pa.bitRate);
    QCOMPARE(a.volume, pa.volume);
    QCOMPARE(a.format, pa.format);
    QCOMPARE(a.deviceName, pa.deviceName);
    QCOMPARE(a.additionalDevices, pa.additionalDevices);

    const auto& v = d.videoParams;
    const auto& pv = plain.videoParams;
    QCOMPARE(v.recorderType, 2);
    QCOMPARE(v.capturerType, pv.capturerType);
    QCOMPARE(v.screenIndex, pv.screenIndex);
    QCOMPARE(v.width, 1920);
    QCOMPARE(v.height, 1080);
    QCOMPARE(v.fps, pv.fps);
    QCOMPARE(v.pixelFormat, pv.pixelFormat);
    QCOMPARE(v.codecName, pv.codecName);
    QCOMPARE(v.bitRate, pv.bitRate);
    QCOMPARE(v.gopSize, pv.gopSize);
    QCOMPARE(v.preset, std::string("medium"));
    QCOMPARE(v.drawMouse, pv.drawMouse);
    QCOMPARE(v.windowHandle, pv.windowHandle);
    QCOMPARE(v.format, pv.format);
}

// The downcasts compile only while RecorderParams has a virtual function, so dropping the last one
// breaks the build here.
void tst_RecorderHelpers::parameterRecordsArePolymorphic()
{
    AVRecorderParams combined;
    const RecorderParams& audioBase = combined.audioParams;
    const RecorderParams& videoBase = combined.videoParams;
    QVERIFY(dynamic_cast<const AudioRecorderParams*>(&audioBase));
    QVERIFY(!dynamic_cast<const AudioRecorderParams*>(&videoBase));
    // The combined record contains a video record but is not one, so the cast yields null.
    QVERIFY(!dynamic_cast<const VideoRecorderParams*>(static_cast<const RecorderParams*>(&combined)));
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(tst_RecorderHelpers)
#include "tst_RecorderHelpers.moc"
