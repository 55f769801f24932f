/*
 * Drives the SettingsPage dialog through its widgets and checks what it shows and what it writes
 * back to the AvRecorderSettings it was given. The page works on the caller's record: its boxes
 * are filled from it on construction, and edits reach it only through Apply or OK, while Cancel
 * drops them. Bit rates are stored in bit/s but shown in thousands, so the tests convert between
 * the two. Each test starts from a fresh copy made by record(), with encoder names looked up once
 * in initTestCase.
 */
#include "AvRecorder/AvRecorderSettings.h"
#include "AvRecorder/SettingsPage.h"
#include "AvRecorder/encoder/AudioEncoder.h"
#include "AvRecorder/encoder/VideoEncoder.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <climits>

class tst_SettingsPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void showsTheRecord_data();
    void showsTheRecord();
    void applyStoresBitPerSecond();
    void unknownCodecSelectsTheFirst();
    void bestDefaultsThenCancelOrOk();
    void bitRatesCannotOverflow();
    void keyboard();

private:
    AvRecorderSettings record() const;
    // The first usable encoder of each kind on this machine. The page must fall back to these
    // names when a record holds an unknown one.
    std::string firstVideo;
    std::string firstAudio;
};

void tst_SettingsPage::initTestCase()
{
    const auto &video = Encoder<MediaType::VIDEO>::GetUsableEncoders();
    const auto &audio = Encoder<MediaType::AUDIO>::GetUsableEncoders();
    // Must hold before front() is called, which is undefined on an empty list.
    QVERIFY(!video.empty());
    QVERIFY(!audio.empty());
    firstVideo = video.front();
    firstAudio = audio.front();
}

AvRecorderSettings tst_SettingsPage::record() const
{
    AvRecorderSettings s;
    s.video = {3000000, 1280, 720, 25, firstVideo};
    s.audio = {96000, firstAudio};
    s.outputDir = "/tmp/out";
    s.liveUrl = "rtmp://example/stream/V1";
    s.liveName = "room";
    return s;
}

void tst_SettingsPage::showsTheRecord_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("shownWidth");
    QTest::addColumn<int>("shownHeight");
    QTest::addColumn<int>("shownFps");
    QTest::newRow("as is") << 1280 << 720 << 25 << 1280 << 720 << 25;
    // A width or height of zero or less counts as not set and shows as 1920 x 1080; the frame rate
    // is kept.
    QTest::newRow("no size") << 0 << -5 << 30 << 1920 << 1080 << 30;
    QTest::newRow("frame rate 0") << 1280 << 720 << 0 << 1280 << 720 << 1;
    // Values outside a box's range show as its nearest limit: width 10000 as 7680, height 10 as
    // 120, frame rate 500 as 120.
    QTest::newRow("beyond the ranges") << 10000 << 10 << 500 << 7680 << 120 << 120;
}

void tst_SettingsPage::showsTheRecord()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fps);
    AvRecorderSettings s = record();
    s.video.width = width;
    s.video.height = height;
    s.video.fps = fps;
    SettingsPage page(s);
    QCOMPARE(page.windowTitle(), QStringLiteral("Settings"));
    // 3000000 bit/s shows as 3000.
    QCOMPARE(page.videoBitrateBox()->value(), 3000);
    QCOMPARE(page.audioBitrateBox()->value(), 96);
    QTEST(page.widthBox()->value(), "shownWidth");
    QTEST(page.heightBox()->value(), "shownHeight");
    QTEST(page.fpsBox()->value(), "shownFps");
    QCOMPARE(page.outputDirEdit()->text(), QStringLiteral("/tmp/out"));
    QCOMPARE(page.videoEncoderBox()->currentText().toStdString(), firstVideo);
}

void tst_SettingsPage::applyStoresBitPerSecond()
{
    AvRecorderSettings s = record();
    SettingsPage page(s);
    page.videoBitrateBox()->setValue(2500);
    page.audioBitrateBox()->setValue(128);
    page.fpsBox()->setValue(60);
    page.widthBox()->setValue(800);
    page.heightBox()->setValue(600);
    page.outputDirEdit()->setText(QStringLiteral("/tmp/录像"));
    page.applyButton()->click();
    QCOMPARE(s.video.bitrate, 2500000);
    QCOMPARE(s.audio.bitrate, 128000);
    QCOMPARE(s.video.fps, 60);
    QCOMPARE(s.video.width, 800);
    QCOMPARE(s.video.height, 600);
    // The path must survive the trip through std::string as UTF-8, which fromStdString expects.
    QCOMPARE(QString::fromStdString(s.outputDir), QStringLiteral("/tmp/录像"));
    // Untouched by the dialog.
    QCOMPARE(s.liveUrl, std::string("rtmp://example/stream/V1"));
    QCOMPARE(s.liveName, std::string("room"));
}

void tst_SettingsPage::unknownCodecSelectsTheFirst()
{
    AvRecorderSettings s = record();
    s.video.codec = "no-such-encoder";
    s.audio.codec = "AAC";  // names compare case-sensitively
    SettingsPage page(s);
    QCOMPARE(page.videoEncoderBox()->currentIndex(), 0);
    QCOMPARE(page.audioEncoderBox()->currentIndex(), 0);
    // Applying without a change still replaces the unknown names by the selected first entries.
    page.apply();
    QCOMPARE(s.video.codec, firstVideo);
    QCOMPARE(s.audio.codec, firstAudio);
}

void tst_SettingsPage::bestDefaultsThenCancelOrOk()
{
    const AvRecorderSettings before = record();
    AvRecorderSettings s = before;
    {
        SettingsPage page(s);
        page.show();
        page.defaultsButton()->click();
        QCOMPARE(page.widthBox()->value(), 1920);
        // The boxes already show the defaults (width 1920), but the record must keep its own
        // values (width 1280).
        page.cancelButton()->click();
        QVERIFY(!page.isVisible());
    }
    QCOMPARE(s.video.bitrate, before.video.bitrate);
    QCOMPARE(s.video.width, before.video.width);
    QCOMPARE(s.audio.bitrate, before.audio.bitrate);

    // A new page on the unchanged record: the same defaults, this time taken over by OK.
    SettingsPage page(s);
    page.show();
    page.defaultsButton()->click();
    page.okButton()->click();
    QVERIFY(!page.isVisible());
    QCOMPARE(s.video.width, 1920);
    QCOMPARE(s.video.height, 1080);
    QCOMPARE(s.video.fps, 30);
    QCOMPARE(s.video.bitrate, 8000000);
    QCOMPARE(s.audio.bitrate, 160000);
    QCOMPARE(s.video.codec, firstVideo);
    QCOMPARE(s.audio.codec, firstAudio);
}

void tst_SettingsPage::bitRatesCannotOverflow()
{
    AvRecorderSettings s = record();
    s.video.bitrate = INT_MAX;
    SettingsPage page(s);
    // The largest value that still fits an int after multiplying by 1000: 2147483647 / 1000 =
    // 2147483.
    QCOMPARE(page.videoBitrateBox()->maximum(), INT_MAX / 1000);
    QCOMPARE(page.audioBitrateBox()->maximum(), INT_MAX / 1000);
    // The box limits this to its maximum, so apply stores 2147483 * 1000 = 2147483000 and not an
    // overflowed number.
    page.videoBitrateBox()->setValue(INT_MAX);
    page.audioBitrateBox()->setValue(INT_MAX);
    page.apply();
    QCOMPARE(s.video.bitrate, INT_MAX / 1000 * 1000);
    QCOMPARE(s.audio.bitrate, INT_MAX / 1000 * 1000);
}

void tst_SettingsPage::keyboard()
{
    AvRecorderSettings s = record();
    SettingsPage page(s);
    page.show();
    // Keyboard focus is only checked once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The first field has the focus; Enter there means OK.
    QCOMPARE(page.focusWidget(), page.videoBitrateBox());
    // Without the selection the typed digits would be added to the 3000 already there instead of
    // replacing it.
    page.videoBitrateBox()->selectAll();
    QTest::keyClicks(page.focusWidget(), QStringLiteral("1234"));
    QTest::keyClick(page.focusWidget(), Qt::Key_Return);
    QVERIFY(!page.isVisible());
    QCOMPARE(s.video.bitrate, 1234000);
}

// Widgets need a QApplication, which the guiless and appless variants of this macro don't create.
QTEST_MAIN(tst_SettingsPage)
#include "tst_SettingsPage.moc"
