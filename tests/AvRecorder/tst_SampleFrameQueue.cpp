/*
 * Pushes raw bytes into a SampleFrameQueue and checks that they come out as frames of 960 samples,
 * in order and without loss. Push may get pieces of whatever length; the queue cuts them into
 * frames, and Pop hands out complete ones only. Size counts the frame being filled as well, so it
 * is one more than the number of frames Pop can return.
 */
#include "AvRecorder/encoder/SampleFrameQueue.h"

#include <QtTest>

#include <vector>

class tst_SampleFrameQueue : public QObject {
    Q_OBJECT
private slots:
    void pushesKeepSampleOrder_data();
    void pushesKeepSampleOrder();
    void framesHoldTheirRealSampleSize_data();
    void framesHoldTheirRealSampleSize();
};

void tst_SampleFrameQueue::pushesKeepSampleOrder_data()
{
    QTest::addColumn<int>("pieceBytes");
    QTest::newRow("single bytes, samples split across pushes") << 1;
    QTest::newRow("odd pieces") << 777;
    // 960 samples of 2 bytes.
    QTest::newRow("one frame per push") << 1920;
    // The input is only 3940 samples or 7880 bytes, so this row pushes everything in one call.
    QTest::newRow("a block longer than several frames") << 9000;
}

void tst_SampleFrameQueue::pushesKeepSampleOrder()
{
    QFETCH(int, pieceBytes);
    SampleFrameQueue queue;
    QVERIFY(queue.Init(1, 48000, AV_SAMPLE_FMT_S16, 960));
    const int total = 4 * 960 + 100;  // samples: four whole frames and a part
    std::vector<int16_t> ramp(total);
    for (int i = 0; i < total; ++i)
        ramp[i] = int16_t(i);
    const auto *bytes = reinterpret_cast<const uint8_t *>(ramp.data());
    // The last piece is cut to what is left. With 777 bytes a piece, ten full pieces make 7770 and
    // the last has 110.
    for (int done = 0; done < total * 2; done += pieceBytes)
        queue.Push(bytes + done, std::min(pieceBytes, total * 2 - done));

    QCOMPARE(queue.Size(), 5);  // four complete, one being filled
    // Counted in bytes: the 100 samples left after four frames take 200.
    QCOMPARE(queue.WritePosition(), 200);
    int expected = 0;
    for (int f = 0; f < 4; ++f) {
        AVFrame *frame = queue.Pop();
        QVERIFY(frame);
        QCOMPARE(frame->nb_samples, 960);
        const auto *samples = reinterpret_cast<const int16_t *>(frame->data[0]);
        for (int i = 0; i < 960; ++i, ++expected)
            QCOMPARE(int(samples[i]), expected);
        // Pop passes ownership to the caller, so each frame is freed here.
        av_frame_free(&frame);
    }
    QVERIFY(!queue.Pop());  // the part-filled frame stays
}

void tst_SampleFrameQueue::framesHoldTheirRealSampleSize_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bytesPerFrame");
    QTest::addColumn<bool>("usable");
    QTest::newRow("unsigned 8-bit stereo") << int(AV_SAMPLE_FMT_U8) << 2 << 1 * 2 * 960 << true;
    QTest::newRow("16-bit mono") << int(AV_SAMPLE_FMT_S16) << 1 << 2 * 960 << true;
    QTest::newRow("double stereo") << int(AV_SAMPLE_FMT_DBL) << 2 << 8 * 2 * 960 << true;
    QTest::newRow("planar float mono") << int(AV_SAMPLE_FMT_FLTP) << 1 << 4 * 960 << true;
    // Planar stereo keeps each channel in a plane of its own; Init must refuse it, while planar
    // mono has a single plane and is accepted.
    QTest::newRow("planar float stereo") << int(AV_SAMPLE_FMT_FLTP) << 2 << 0 << false;
    QTest::newRow("no format") << int(AV_SAMPLE_FMT_NONE) << 1 << 0 << false;
}

void tst_SampleFrameQueue::framesHoldTheirRealSampleSize()
{
    QFETCH(int, format);
    QFETCH(int, channels);
    QFETCH(int, bytesPerFrame);
    QFETCH(bool, usable);
    SampleFrameQueue queue;
    QCOMPARE(queue.Init(channels, 48000, AVSampleFormat(format), 960), usable);
    if (!usable)
        return;
    QCOMPARE(queue.BytesPerFrame(), bytesPerFrame);
    // Two frames' worth of bytes fill exactly two frames (the sanitizer
    // build catches a frame written past its end).
    std::vector<uint8_t> bytes(size_t(2 * bytesPerFrame), 0x5a);
    queue.Push(bytes.data(), int(bytes.size()));
    // Two full frames and an empty one ready for the next push.
    QCOMPARE(queue.Size(), 3);
    AVFrame *frame = queue.Pop();
    QVERIFY(frame);
    QCOMPARE(int(frame->data[0][bytesPerFrame - 1]), 0x5a);
    av_frame_free(&frame);
}

QTEST_APPLESS_MAIN(tst_SampleFrameQueue)
#include "tst_SampleFrameQueue.moc"
