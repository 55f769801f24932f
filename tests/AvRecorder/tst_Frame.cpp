/*
 * Checks what a Frame holds right after construction, after a move and after a failed allocation.
 * New video frames have to be black and new audio frames silent, so that their contents are
 * defined before anyone writes to them. Callers can recognise a failed allocation by a null frame
 * pointer.
 */
#include "AvRecorder/basic/Frame.h"

#include <QtTest>

class tst_Frame : public QObject {
    Q_OBJECT
private slots:
    void newVideoFramesAreBlack_data();
    void newVideoFramesAreBlack();
    void newAudioFramesAreSilent();
    void moveLeavesSourceEmpty();
    void impossibleSizeGivesNull();
};

void tst_Frame::newVideoFramesAreBlack_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("plane");
    QTest::addColumn<int>("value");
    // Black in limited-range YUV is luma 16 with chroma 128, not zero; in BGR0 it is zero.
    QTest::newRow("nv12 luma") << int(AV_PIX_FMT_NV12) << 0 << 16;
    QTest::newRow("nv12 chroma") << int(AV_PIX_FMT_NV12) << 1 << 128;
    QTest::newRow("bgr0") << int(AV_PIX_FMT_BGR0) << 0 << 0;
}

void tst_Frame::newVideoFramesAreBlack()
{
    QFETCH(int, format);
    QFETCH(int, plane);
    QFETCH(int, value);
    Frame<MediaType::VIDEO> frame(AVPixelFormat(format), 64, 36);
    QVERIFY(frame.frame);
    QCOMPARE(frame.frame->width, 64);
    QCOMPARE(frame.frame->height, 36);
    // The chroma plane of NV12 has half the rows, 18 of 36, but the same 64 bytes across: 32 pairs
    // of U and V.
    const int rows = plane == 0 ? 36 : 18;
    const int bytes = format == AV_PIX_FMT_BGR0 ? 64 * 4 : 64;
    for (int y = 0; y < rows; ++y) {
        const uint8_t *row = frame.frame->data[plane] + y * frame.frame->linesize[plane];
        for (int x = 0; x < bytes; ++x) {
            if (format == AV_PIX_FMT_BGR0 && x % 4 == 3)
                continue; // the ignored byte
            QCOMPARE(int(row[x]), value);
        }
    }
}

void tst_Frame::newAudioFramesAreSilent()
{
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    Frame<MediaType::AUDIO> frame(AV_SAMPLE_FMT_FLTP, &stereo, 48000, 1024);
    QVERIFY(frame.frame);
    QCOMPARE(frame.frame->nb_samples, 1024);
    QCOMPARE(frame.frame->sample_rate, 48000);
    QCOMPARE(frame.frame->ch_layout.nb_channels, 2);
    for (int ch = 0; ch < 2; ++ch) {
        // FLTP is planar, so each channel has a buffer of its own with 1024 floats.
        const float *samples = reinterpret_cast<const float *>(frame.frame->extended_data[ch]);
        for (int i = 0; i < 1024; ++i)
            QCOMPARE(samples[i], 0.0f);
    }
}

void tst_Frame::moveLeavesSourceEmpty()
{
    Frame<MediaType::VIDEO> a(AV_PIX_FMT_NV12, 16, 16);
    // Comparing with this pointer shows that a move hands over the same AVFrame and does not clone
    // it. The source has to become null, or two objects would own one frame.
    AVFrame *raw = a.frame;
    Frame<MediaType::VIDEO> b(std::move(a));
    QCOMPARE(b.frame, raw);
    QVERIFY(!a.frame);
    Frame<MediaType::VIDEO> c;
    c = std::move(b);
    QCOMPARE(c.frame, raw);
    QVERIFY(!b.frame);
}

void tst_Frame::impossibleSizeGivesNull()
{
    // A negative width cannot be allocated; the constructor still completes and leaves a null
    // pointer to test for.
    Frame<MediaType::VIDEO> frame(AV_PIX_FMT_NV12, -4, 16);
    QVERIFY(!frame.frame);
    QVERIFY(!Frame<MediaType::AUDIO>::Alloc(AV_SAMPLE_FMT_NONE, nullptr, 48000, 1024));
}

QTEST_APPLESS_MAIN(tst_Frame)
#include "tst_Frame.moc"
