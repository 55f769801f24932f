/*
 * Checks the filter texts and dirty flags that speed and overlay changes leave in a VideoState,
 * and the audio graph built from such a text. The functions under test are called directly on a
 * newly opened state, so no window, controller or media file is involved and no result carries
 * over between rows. A speed request that is accepted sets the speed, both texts and both flags; a
 * refused one leaves the speed, the audio text and the flags as they were.
 */
#include "player/VideoState.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

#include <QtTest>

#include <memory>

// Filter texts of playback speed and the time overlay, and the audio graph
// rebuild rule.
class tst_FilterGraph : public QObject
{
    Q_OBJECT

private slots:
    void speedTexts_data();
    void speedTexts();
    void refusedSpeeds_data();
    void refusedSpeeds();
    void backToNormalSpeedKeepsATempoText();
    void overlayWithoutInputShowsZeroes();
    void audioFormatsDiffer_data();
    void audioFormatsDiffer();
    void audioGraphConvertsToS16();

private:
    // Frees the state through stream_free even when a failed check returns from the test early.
    struct StateDeleter { void operator()(VideoState *s) const { stream_free(s); } };
    using StatePtr = std::unique_ptr<VideoState, StateDeleter>;
};

void tst_FilterGraph::speedTexts_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("setpts");
    // Below 0.5 the tempo is split in two stages: 0.5 * 0.5 = 0.25. Video timestamps stretch by
    // the inverse, 1 / 0.25 = 4.
    QTest::newRow("0.25") << 0.25 << "atempo=0.5,atempo=0.500000" << "setpts=4.0000*PTS";
    // The lower boundary already takes two stages, the second one neutral.
    QTest::newRow("0.5") << 0.5 << "atempo=0.5,atempo=1.000000" << "setpts=2.0000*PTS";
    QTest::newRow("1.5") << 1.5 << "atempo=1.500000" << "setpts=0.6667*PTS";
    QTest::newRow("2.0") << 2.0 << "atempo=2.000000" << "setpts=0.5000*PTS";
    // Above 2.0 the split works the other way: 2.0 * 1.5 = 3.0, while 2.0 itself still fits one
    // stage.
    QTest::newRow("3.0") << 3.0 << "atempo=2.0,atempo=1.500000" << "setpts=0.3333*PTS";
    QTest::newRow("4.0") << 4.0 << "atempo=2.0,atempo=2.000000" << "setpts=0.2500*PTS";
}

void tst_FilterGraph::speedTexts()
{
    QFETCH(double, speed);
    QFETCH(QString, audio);
    QFETCH(QString, setpts);
    StatePtr is(stream_open("test", nullptr));
    QVERIFY(!is->audio_filter_spec);  // none until the first change
    set_playback_speed(is.get(), speed);
    QCOMPARE(is->playback_speed.load(), speed);
    QCOMPARE(QString::fromLatin1(is->audio_filter_spec), audio);
    // Only the start is compared, so the video text may go on after the setpts part.
    QVERIFY(QString::fromLatin1(is->video_filter_spec).startsWith(setpts));
    QCOMPARE(is->audio_filter_dirty, 1);
    QCOMPARE(is->video_filter_dirty, 1);
}

void tst_FilterGraph::refusedSpeeds_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("above 4") << 4.5;
    QTest::newRow("negative") << -1.0;
    QTest::newRow("zero") << 0.0;
    // 1.0 is the speed a state starts with, so asking for it must not cause a graph rebuild.
    QTest::newRow("unchanged") << 1.0;
}

void tst_FilterGraph::refusedSpeeds()
{
    QFETCH(double, speed);
    StatePtr is(stream_open("test", nullptr));
    set_playback_speed(is.get(), speed);
    QCOMPARE(is->playback_speed.load(), 1.0);
    QVERIFY(!is->audio_filter_spec);
    QCOMPARE(is->audio_filter_dirty, 0);
    QCOMPARE(is->video_filter_dirty, 0);
}

void tst_FilterGraph::backToNormalSpeedKeepsATempoText()
{
    StatePtr is(stream_open("test", nullptr));
    set_playback_speed(is.get(), 1.5);
    set_playback_speed(is.get(), 1.0);
    // The text stays set with a neutral tempo; it does not go back to the null of a state whose
    // speed never changed.
    QCOMPARE(QString::fromLatin1(is->audio_filter_spec), QStringLiteral("atempo=1.000000"));
}

void tst_FilterGraph::overlayWithoutInputShowsZeroes()
{
    if (!*overlay_font_path())
        QSKIP("no overlay font installed");
    StatePtr is(stream_open("test", nullptr));
    AVStream fake{};
    is->video_st = &fake;  // only its presence matters to the overlay
    update_watermark(is.get(), "Time");
    const QString text = QString::fromLatin1(is->video_filter_spec);
    // In the text itself one backslash stands before each colon, because a bare colon separates
    // filter options.
    QVERIFY2(text.contains(QStringLiteral("text='00\\:00\\:00 / 00\\:00\\:00'")), qPrintable(text));
    QVERIFY(text.contains(QString::fromLatin1(overlay_font_path())));
    QCOMPARE(is->video_filter_dirty, 1);
    // The fake stream lives on the stack, so it is detached before stream_free gets the state.
    is->video_st = nullptr;
}

void tst_FilterGraph::audioFormatsDiffer_data()
{
    QTest::addColumn<int>("fmt1");
    QTest::addColumn<int>("ch1");
    QTest::addColumn<int>("fmt2");
    QTest::addColumn<int>("ch2");
    QTest::addColumn<bool>("differ");
    // With one channel, planar and packed samples lie in memory the same way, so the graph can
    // stay.
    QTest::newRow("mono planar vs packed") << int(AV_SAMPLE_FMT_FLTP) << 1 << int(AV_SAMPLE_FMT_FLT) << 1 << false;
    QTest::newRow("stereo planar vs packed") << int(AV_SAMPLE_FMT_FLTP) << 2 << int(AV_SAMPLE_FMT_FLT) << 2 << true;
    QTest::newRow("channel count") << int(AV_SAMPLE_FMT_FLTP) << 1 << int(AV_SAMPLE_FMT_FLTP) << 2 << true;
    QTest::newRow("same") << int(AV_SAMPLE_FMT_S16) << 2 << int(AV_SAMPLE_FMT_S16) << 2 << false;
}

void tst_FilterGraph::audioFormatsDiffer()
{
    QFETCH(int, fmt1);
    QFETCH(int, ch1);
    QFETCH(int, fmt2);
    QFETCH(int, ch2);
    QFETCH(bool, differ);
    QCOMPARE(audio_formats_differ(AVSampleFormat(fmt1), ch1, AVSampleFormat(fmt2), ch2), differ);
}

void tst_FilterGraph::audioGraphConvertsToS16()
{
    StatePtr is(stream_open("test", nullptr));
    // Set by hand, as no decoder has filled in the source format here.
    is->audio_src_params.freq = 44100;
    is->audio_src_params.fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&is->audio_src_params.ch_layout, 1);
    QCOMPARE(configure_audio_graph(is.get(), nullptr, 1), 0);
    QCOMPARE(av_buffersink_get_format(is->audio_sink_filter), int(AV_SAMPLE_FMT_S16));
    QCOMPARE(av_buffersink_get_sample_rate(is->audio_sink_filter), 44100);
    QCOMPARE(av_buffersink_get_channels(is->audio_sink_filter), 1);
    // A text that does not parse leaves no graph behind.
    QVERIFY(configure_audio_graph(is.get(), "no_such_filter=1", 1) < 0);
    // The first call left a working graph, so null also shows that the failed call dropped that
    // one.
    QVERIFY(!is->audio_graph);
}

QTEST_GUILESS_MAIN(tst_FilterGraph)
#include "tst_FilterGraph.moc"
