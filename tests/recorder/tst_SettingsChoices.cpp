/*
 * Checks the conversions between the texts a settings dialog offers and the values that are
 * stored, along with the offered lists themselves. Codecs, containers and channel counts are
 * converted in both directions, so a stored value has to show up again as the choice it came from.
 * Data rows supply the inputs, including unusable ones, whose fallback results are fixed here as
 * well. No widgets are needed, so the program runs without a GUI.
 */
#include "recorder/SettingsChoices.h"

#include <QtTest>

using namespace SettingsChoices;

class tst_SettingsChoices : public QObject
{
    Q_OBJECT
private slots:
    void codecsAndContainers_data();
    void codecsAndContainers();
    void channels_data();
    void channels();
    void resolution_data();
    void resolution();
    void numbers();
    void priorityLabels();
    void offeredLists();
};

void tst_SettingsChoices::codecsAndContainers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shownAgain");  // stored -> display
    QTest::newRow("audio AAC") << "audio" << "AAC" << "aac" << "AAC";
    QTest::newRow("audio PCM") << "audio" << "PCM" << "pcm" << "PCM";
    // The stored form also drops the dot, so lower-casing the display text would not be enough.
    QTest::newRow("video H.264") << "video" << "H.264" << "h264" << "H.264";
    QTest::newRow("video H.265") << "video" << "H.265" << "h265" << "H.265";
    QTest::newRow("video VP9") << "video" << "VP9" << "vp9" << "VP9";
    QTest::newRow("video AV1") << "video" << "AV1" << "av1" << "AV1";
    QTest::newRow("container MKV") << "container" << "MKV" << "mkv" << "MKV";
    QTest::newRow("container FLV") << "container" << "FLV" << "flv" << "FLV";
}

void tst_SettingsChoices::codecsAndContainers()
{
    QFETCH(QString, kind);
    QFETCH(QString, display);
    QFETCH(QString, stored);
    QFETCH(QString, shownAgain);
    // kind selects a pair of functions, which must share one signature for these expressions to
    // compile. Whatever is neither "audio" nor "video" is tested as a container.
    auto toStored = kind == "audio" ? audioCodecToStored : kind == "video" ? videoCodecToStored : containerToStored;
    auto toDisplay = kind == "audio" ? audioCodecToDisplay : kind == "video" ? videoCodecToDisplay : containerToDisplay;
    QCOMPARE(toStored(display), stored);
    QCOMPARE(toDisplay(stored), shownAgain);
}

void tst_SettingsChoices::channels_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::newRow("mono") << 0 << 1;
    QTest::newRow("stereo") << 1 << 2;
    QTest::newRow("5.1") << 2 << 6;
    QTest::newRow("7.1") << 3 << 8;
    // Without a selection the index is -1, and the result is the same 8 channels as for the last
    // choice.
    QTest::newRow("no selection") << -1 << 8;
}

void tst_SettingsChoices::channels()
{
    QFETCH(int, index);
    QFETCH(int, count);
    QCOMPARE(channelsFromIndex(index), count);
    // The way back is skipped for -1, because 8 channels map to index 3.
    if (index >= 0)
        QCOMPARE(channelsToIndex(count), index);
    QCOMPARE(channelsToIndex(3), 3);  // any other count shows as 7.1
}

void tst_SettingsChoices::resolution_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("offered") << "1280x720" << true << 1280 << 720;
    // Two parts around a small x are enough to be taken; parts that are not numbers become 0.
    QTest::newRow("not a number") << "axb" << true << 0 << 0;
    QTest::newRow("three parts") << "1x2x3" << false << 7 << 9;
    QTest::newRow("capital X") << "1280X720" << false << 7 << 9;
}

void tst_SettingsChoices::resolution()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    QFETCH(int, width);
    QFETCH(int, height);
    // Start values that no row supplies as text, so refused input can be seen to leave both
    // outputs untouched at 7 and 9.
    int w = 7, h = 9;
    QCOMPARE(resolutionFromText(text, &w, &h), taken);
    QCOMPARE(w, width);
    QCOMPARE(h, height);
    QCOMPARE(resolutionText(1920, 1080), QStringLiteral("1920x1080"));
}

void tst_SettingsChoices::numbers()
{
    QCOMPARE(numberFromText(QStringLiteral("48000")), 48000);
    // Unreadable text gives 0, so a caller cannot tell it from a real "0".
    QCOMPARE(numberFromText(QStringLiteral("fast")), 0);
}

void tst_SettingsChoices::priorityLabels()
{
    const QStringList expected{"最低", "低", "正常", "高", "最高"};
    // Priorities run from -2 to 2 and are shifted by 2 to index the list: -2 picks the first label
    // and 2 the last. A value outside that range gives an empty text.
    for (int p = -2; p <= 2; ++p)
        QCOMPARE(priorityLabel(p), expected[p + 2]);
    QCOMPARE(priorityLabel(3), QString());
}

void tst_SettingsChoices::offeredLists()
{
    QCOMPARE(sampleRates().size(), 6);
    QCOMPARE(resolutions().first(), QStringLiteral("640x480"));
    QCOMPARE(resolutions().last(), QStringLiteral("3840x2160"));
    QCOMPARE(presets().size(), 9);
    QCOMPARE(gpuDevices().first(), QStringLiteral("自动选择"));
    // The order must match the indexes used in channels(): entry 2 is "6 (5.1)", and index 2 means
    // 6 channels.
    QCOMPARE(channelLayouts(), (QStringList{"1 (单声道)", "2 (立体声)", "6 (5.1)", "8 (7.1)"}));
}

QTEST_GUILESS_MAIN(tst_SettingsChoices)
#include "tst_SettingsChoices.moc"
