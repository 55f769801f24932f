/*
 * Checks that recorder settings survive being saved and loaded, and that unusable stored values
 * fall back to defaults. Some tests go through SettingsStore in both directions; others write or
 * read the ini file directly, to fix its format and to imitate editing by hand. Each test starts
 * from a cleared store, since they all share one file. A refused value must leave its neighbours
 * intact and log a warning that names its key, while an acceptable one must log nothing.
 */
#include "recorder/RecorderSettingsDialog.h"
#include "recorder/SettingsStore.h"
#include "tests/framework/LogCapture.h"
#include "tests/recorder/SettingsTestSupport.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

// The store lives in this program's own XDG_CONFIG_HOME (set by main).
class tst_SettingsStore : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and each data row, so values from one row cannot
    // reach the next.
    void init() { clearStore(); }
    void storeIsTheNativeIniFile();
    void emptyStoreLoadsDefaults();
    void roundTripOfAllKeys();
    void valuesKeepTheirTypes();
    void nonsenseLoadsDefaults_data();
    void nonsenseLoadsDefaults();
    void acceptedHandEditedValues();
};

void tst_SettingsStore::storeIsTheNativeIniFile()
{
    const QString expected = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("AV/Recorder.conf"));
    QCOMPARE(SettingsStore::fileName(), expected);
}

void tst_SettingsStore::emptyStoreLoadsDefaults()
{
    // Loading starts from values that differ from the defaults, so a field that load() left alone
    // would show up in the comparison.
    Settings loaded = nonDefaultSettings(QStringLiteral("/elsewhere"));
    SettingsStore::load(loaded);
    LC_COMPARE_SETTINGS(loaded, Settings());
    QCOMPARE(loaded.advanced.gpuDevice, QString());
    QCOMPARE(loaded.output.outputDirectory, QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    // The dialog's defaults differ in the GPU choice only.
    Settings dialogDefaults = RecorderSettingsDialog::defaultSettings();
    QCOMPARE(dialogDefaults.advanced.gpuDevice, QStringLiteral("自动选择"));
    dialogDefaults.advanced.gpuDevice.clear();
    LC_COMPARE_SETTINGS(dialogDefaults, Settings());
}

void tst_SettingsStore::roundTripOfAllKeys()
{
    const Settings saved = nonDefaultSettings(QStringLiteral("/tmp/录像"));
    SettingsStore::save(saved);
    // The file must be on disk as soon as save() returns, because the checks below open the store
    // separately.
    QVERIFY(QFile::exists(SettingsStore::fileName()));

    QSettings store{QStringLiteral("AV"), QStringLiteral("Recorder")};
    QCOMPARE(store.childGroups(), (QStringList{"Advanced", "Audio", "Output", "Video"}));
    // The total covers all four groups, so adding or removing a stored key means changing this
    // number.
    QCOMPARE(store.allKeys().size(), 33);
    // These names occur in both Audio and Video; only the group prefix keeps them from overwriting
    // each other.
    for (const char *key : {"Audio/deviceName", "Audio/codec", "Audio/bitrate", "Video/deviceName", "Video/codec",
                            "Video/bitrate"})
        QVERIFY2(store.contains(QLatin1String(key)), key);

    Settings loaded;
    SettingsStore::load(loaded);
    LC_COMPARE_SETTINGS(loaded, saved);
}

void tst_SettingsStore::valuesKeepTheirTypes()
{
    Settings s;
    s.audio.inputGain = 1.5;
    s.video.frameRate = 29.97;
    s.video.enableHardwareAcceleration = false;
    s.advanced.encodingPriority = -2;
    SettingsStore::save(s);
    // The raw text is read because a round trip alone would not reveal the format. QSettings
    // writes types without a plain text form as @Variant(...), which nobody could edit by hand.
    const QString text = storeFileText();
    QVERIFY2(text.contains(QLatin1String("inputGain=1.5")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("frameRate=29.97")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("enableHardwareAcceleration=false")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("encodingPriority=-2")), qPrintable(text));
    // This value was not set above, so defaults are written out as well.
    QVERIFY2(text.contains(QLatin1String("sampleRate=44100")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("[Audio]")) && text.contains(QLatin1String("[Advanced]")), qPrintable(text));
}

void tst_SettingsStore::nonsenseLoadsDefaults_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QByteArray>("line");  // as a person might have typed it

    QTest::newRow("sample rate not offered") << QByteArray("Audio") << QByteArray("sampleRate=12345");
    QTest::newRow("sample rate no number") << QByteArray("Audio") << QByteArray("sampleRate=fast");
    QTest::newRow("channels 3") << QByteArray("Audio") << QByteArray("channels=3");
    QTest::newRow("bit depth 12") << QByteArray("Audio") << QByteArray("bitDepth=12");
    QTest::newRow("audio codec") << QByteArray("Audio") << QByteArray("codec=wma");
    QTest::newRow("audio bitrate low") << QByteArray("Audio") << QByteArray("bitrate=1000");
    QTest::newRow("bool word") << QByteArray("Audio") << QByteArray("enableNoiseSuppression=maybe");
    QTest::newRow("gain nan") << QByteArray("Audio") << QByteArray("inputGain=nan");
    QTest::newRow("gain zero") << QByteArray("Audio") << QByteArray("inputGain=0");
    // Each number is a plain integer, but the pair is not an offered resolution, so both must
    // return to their defaults.
    QTest::newRow("size not offered") << QByteArray("Video") << QByteArray("width=1000\nheight=1000");
    // With no height in the file, a bad width must not leave a half-changed size behind.
    QTest::newRow("width alone wrong") << QByteArray("Video") << QByteArray("width=-5");
    QTest::newRow("frame rate") << QByteArray("Video") << QByteArray("frameRate=500");
    // Stored codec names are matched by case: "h264" is the stored form, and "H264" is refused.
    QTest::newRow("video codec case") << QByteArray("Video") << QByteArray("codec=H264");
    // The number is larger than a 32-bit int can hold (2147483647), so it must be refused and not
    // wrapped into some other value.
    QTest::newRow("video bitrate") << QByteArray("Video") << QByteArray("bitrate=99999999999");
    QTest::newRow("preset") << QByteArray("Video") << QByteArray("preset=ludicrous");
    QTest::newRow("profile") << QByteArray("Video") << QByteArray("profile=high10");
    QTest::newRow("key frames") << QByteArray("Video") << QByteArray("keyFrameInterval=0");
    QTest::newRow("container") << QByteArray("Output") << QByteArray("containerFormat=exe");
    QTest::newRow("max size") << QByteArray("Output") << QByteArray("maxFileSize=-1");
    QTest::newRow("max duration") << QByteArray("Output") << QByteArray("maxDuration=10001");
    QTest::newRow("buffer") << QByteArray("Advanced") << QByteArray("bufferSize=10");
    QTest::newRow("threads") << QByteArray("Advanced") << QByteArray("threadCount=64");
    QTest::newRow("gpu device") << QByteArray("Advanced") << QByteArray("gpuDevice=Voodoo");
    QTest::newRow("priority") << QByteArray("Advanced") << QByteArray("encodingPriority=7");
}

void tst_SettingsStore::nonsenseLoadsDefaults()
{
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, line);
    // One good value beside the bad one: it must survive.
    const QByteArray good = group == "Output" ? "fileNameTemplate=kept" : group == "Advanced" ? "enableLowLatency=true"
                          : group == "Video" ? "profile=main" : "enableEchoCancellation=true";
    // The good line stands before the bad one. In the row with "profile=high10" both set the same
    // key: the later one replaces "main" and is then refused, which leaves the default "high".
    QVERIFY(writeStoreFile("[" + group + "]\n" + good + "\n" + line + "\n"));

    // The capture has to be in place before load(), which is where the warnings are logged.
    LogCapture log(av::utils::WARN);
    Settings loaded;
    SettingsStore::load(loaded);

    Settings expected;
    if (group == "Output")
        expected.output.fileNameTemplate = QStringLiteral("kept");
    else if (group == "Advanced")
        expected.advanced.enableLowLatency = true;
    else if (group == "Video")
        expected.video.profile = QStringLiteral("main");
    else
        expected.audio.enableEchoCancellation = true;
    if (line.startsWith("profile="))
        expected.video.profile = QStringLiteral("high");  // the bad line comes last and wins
    LC_COMPARE_SETTINGS(loaded, expected);

    // The key ends at the first '='. For "width=1000\nheight=1000" that gives "width", so only the
    // warning for Video/width is looked for.
    const QByteArray key = line.left(line.indexOf('='));
    // The failure text shows the first captured line as a hint. The empty() test is needed because
    // front() on an empty container is undefined.
    QVERIFY2(log.countPrefix("Stored setting " + group.toStdString() + "/" + key.toStdString() + " = ") >= 1,
             qPrintable(QString::fromStdString(log.lines().empty() ? std::string("no log line") : log.lines().front().text)));
}

void tst_SettingsStore::acceptedHandEditedValues()
{
    // Values a person may well type that are fine: kept, and nothing logged.
    QVERIFY(writeStoreFile("[Audio]\nenableNoiseSuppression=1\nchannels=8\n"
                           "[Output]\nfileNameTemplate=rec, %Y\noutputDirectory=\n"
                           "[Advanced]\ngpuDevice=\nencodingPriority=-2\n"));
    LogCapture log(av::utils::WARN);
    Settings loaded;
    SettingsStore::load(loaded);
    QCOMPARE(loaded.audio.enableNoiseSuppression, true);
    QCOMPARE(loaded.audio.channels, 8);
    QCOMPARE(loaded.output.fileNameTemplate, QStringLiteral("rec, %Y"));
    // An empty directory that is present in the file stays empty; the Movies folder is the default
    // only when the key is absent.
    QCOMPARE(loaded.output.outputDirectory, QString());
    QCOMPARE(loaded.advanced.gpuDevice, QString());
    QCOMPARE(loaded.advanced.encodingPriority, -2);
    // The capture takes warnings, so an empty log shows that none of these values was treated as
    // doubtful.
    QCOMPARE(int(log.lines().size()), 0);
}

#include "tests/recorder/RecorderUiTestMain.h"
LC_RECORDER_UI_TEST_MAIN(tst_SettingsStore)
#include "tst_SettingsStore.moc"
