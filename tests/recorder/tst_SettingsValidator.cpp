/*
 * Checks what SettingsValidator::firstError returns for a Settings record and what it leaves on
 * disk. An empty result means the record passed; otherwise the text belongs to the first rule
 * broken. The table rows each carry a function that spoils an otherwise valid record, and the
 * matching slot applies it and compares the message. Every slot works in its own temporary folder,
 * so no files are shared between them, but the last one also moves the process's current directory
 * and has to put it back.
 */
#include "recorder/SettingsValidator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Change = std::function<void(Settings &, const QString &)>;
// Lets QVariant carry the function, which the addColumn and QFETCH calls for this type depend on.
Q_DECLARE_METATYPE(Change)

class tst_SettingsValidator : public QObject
{
    Q_OBJECT
private slots:
    void rulesInOrder_data();
    void rulesInOrder();
    void outputDirectory_data();
    void outputDirectory();
    void missingDirectoryAndEmptyTemplate();
    void relativeAndEmptyPaths();
};

void tst_SettingsValidator::rulesInOrder_data()
{
    QTest::addColumn<Change>("change");  // applied to a valid record; dir is a fresh folder
    QTest::addColumn<QString>("message");
    // The explicit Change(...) matters: a bare lambda has its own type, which would not match the
    // column's.
    QTest::newRow("valid") << Change([](Settings &, const QString &) {}) << QString();
    QTest::newRow("sample rate 0") << Change([](Settings &s, const QString &) { s.audio.sampleRate = 0; })
                                   << "无效的音频采样率";
    QTest::newRow("channels 0") << Change([](Settings &s, const QString &) { s.audio.channels = 0; })
                                << "无效的音频声道数";
    // The channel count is bounded above as well as below, so 0 and 9 give the same message.
    QTest::newRow("channels 9") << Change([](Settings &s, const QString &) { s.audio.channels = 9; })
                                << "无效的音频声道数";
    QTest::newRow("audio bitrate") << Change([](Settings &s, const QString &) { s.audio.bitrate = -1; })
                                   << "无效的音频比特率";
    QTest::newRow("height 0") << Change([](Settings &s, const QString &) { s.video.height = 0; })
                              << "无效的视频分辨率";
    QTest::newRow("frame rate") << Change([](Settings &s, const QString &) { s.video.frameRate = 0.0; })
                                << "无效的视频帧率";
    QTest::newRow("video bitrate") << Change([](Settings &s, const QString &) { s.video.bitrate = 0; })
                                   << "无效的视频比特率";
    // "file" is a regular file made by rulesInOrder(), so no folder can be created beneath it,
    // whatever the auto-create flag says.
    QTest::newRow("directory under a file")
        << Change([](Settings &s, const QString &dir) { s.output.outputDirectory = dir + "/file/sub"; })
        << "输出目录无效或无法访问";
    QTest::newRow("empty template") << Change([](Settings &s, const QString &) { s.output.fileNameTemplate.clear(); })
                                    << "文件名模板不能为空";
    // Several broken: the first rule wins.
    QTest::newRow("channels before frame rate") << Change([](Settings &s, const QString &) {
        // Assignment order is irrelevant here. 12 channels break the audio rule, which is checked
        // before the video ones, so the frame rate of -1 goes unreported.
        s.video.frameRate = -1;
        s.audio.channels = 3 * 4;
    }) << "无效的音频声道数";
    QTest::newRow("bitrate before template") << Change([](Settings &s, const QString &) {
        s.output.fileNameTemplate.clear();
        s.video.bitrate = 0;
    }) << "无效的视频比特率";
}

void tst_SettingsValidator::rulesInOrder()
{
    QFETCH(Change, change);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Settings s;
    // Set before the change runs, so that a row can replace it. All other fields keep their
    // defaults, which must therefore pass every rule.
    s.output.outputDirectory = dir.path();
    change(s, dir.path());
    QCOMPARE(SettingsValidator::firstError(s), message);
}

void tst_SettingsValidator::outputDirectory_data()
{
    QTest::addColumn<bool>("autoCreate");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("valid");
    QTest::newRow("missing, created") << true << false << true;
    QTest::newRow("missing, not created") << false << false << false;
    QTest::newRow("existing, flag off") << false << true << true;
}

void tst_SettingsValidator::outputDirectory()
{
    QFETCH(bool, autoCreate);
    QFETCH(bool, exists);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    // Both levels are missing, so creating the target means making its parent too.
    const QString target = dir.filePath(QStringLiteral("a/b"));
    if (exists)
        QVERIFY(QDir().mkpath(target));
    Settings s;
    s.output.outputDirectory = target;
    s.output.autoCreateDirectory = autoCreate;
    // This call may already create the folder; the last check of this slot looks at that side
    // effect.
    QCOMPARE(SettingsValidator::firstError(s).isEmpty(), valid);
    if (!valid)
        QCOMPARE(SettingsValidator::firstError(s), QStringLiteral("输出目录无效或无法访问"));
    // A folder is made only when the flag allows it.
    QCOMPARE(QFileInfo(target).isDir(), exists || autoCreate);
}

void tst_SettingsValidator::missingDirectoryAndEmptyTemplate()
{
    QTemporaryDir dir;
    Settings s;
    s.output.outputDirectory = dir.filePath(QStringLiteral("new"));
    s.output.fileNameTemplate.clear();
    QCOMPARE(SettingsValidator::firstError(s), QStringLiteral("文件名模板不能为空"));
    // The directory rule runs before the template rule, so the folder exists although the record
    // was refused.
    QVERIFY(QFileInfo(s.output.outputDirectory).isDir());
}

void tst_SettingsValidator::relativeAndEmptyPaths()
{
    QTemporaryDir dir;
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    Settings s;
    s.output.outputDirectory.clear();
    // Results are only stored while the current directory is changed. A failing QCOMPARE returns
    // at once and would skip the restore, leaving later code in a folder that is about to be
    // deleted.
    const QString emptyResult = SettingsValidator::firstError(s);
    s.output.outputDirectory = QStringLiteral("rel/dir");
    const QString relativeResult = SettingsValidator::firstError(s);
    // Uses the absolute path, which shows that "rel/dir" was resolved against the current
    // directory.
    const bool made = QFileInfo(dir.filePath(QStringLiteral("rel/dir"))).isDir();
    QDir::setCurrent(saved);
    // An empty output directory is accepted, unlike an empty file name template.
    QCOMPARE(emptyResult, QString());
    QCOMPARE(relativeResult, QString());
    QVERIFY(made);
}

QTEST_GUILESS_MAIN(tst_SettingsValidator)
#include "tst_SettingsValidator.moc"
