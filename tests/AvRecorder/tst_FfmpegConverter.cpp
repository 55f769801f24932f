/*
 * Exercises FfmpegConverter from BGR0 to NV12: colours, sizes and the lifetime of the returned
 * picture. SetSize has to come before Trans, which gives null until then. Afterwards Trans
 * converts a frame of the agreed source size, refuses other sizes, and with a null frame returns
 * the current destination picture. The results are not freed here; the one exception is a clone
 * that a test makes for itself.
 */
#include "AvRecorder/basic/FfmpegConverter.h"
#include "AvRecorder/basic/Frame.h"

#include "Bt709Cases.h"

#include <QtTest>

namespace {
// A BGR0 picture of one colour.
Frame<MediaType::VIDEO> solidBgr0(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    Frame<MediaType::VIDEO> frame(AV_PIX_FMT_BGR0, width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are reached through linesize, which may be larger than width * 4 because of
        // alignment.
        uint8_t *row = frame.frame->data[0] + y * frame.frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 0;
        }
    }
    return frame;
}
} // namespace

class tst_FfmpegConverter : public QObject {
    Q_OBJECT
private slots:
    void nothingBeforeSetSize();
    void convertsFullRangeRgbToBt709Limited_data();
    void convertsFullRangeRgbToBt709Limited();
    void nullFrameReturnsDestinationUnchanged();
    void secondSetSizeReplacesTheFirst();
    void refusesFrameOfAnotherSize();
    void scalesToAnotherDestinationSize();
    void heldResultIsNotOverwritten();
};

void tst_FfmpegConverter::nothingBeforeSetSize()
{
    FfmpegConverter converter(AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12);
    auto frame = solidBgr0(16, 16, 0, 0, 0);
    QVERIFY(!converter.Trans(frame.frame));
    // Null before SetSize gives null, whereas after SetSize it gives the destination picture.
    QVERIFY(!converter.Trans(nullptr));
}

void tst_FfmpegConverter::convertsFullRangeRgbToBt709Limited_data()
{
    addBt709Cases();
}

void tst_FfmpegConverter::convertsFullRangeRgbToBt709Limited()
{
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    FfmpegConverter converter(AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12);
    QVERIFY(converter.SetSize(64, 32));
    auto source = solidBgr0(64, 32, uint8_t(r), uint8_t(g), uint8_t(b));
    AVFrame *out = converter.Trans(source.frame);
    QVERIFY(out);
    QCOMPARE(out->format, int(AV_PIX_FMT_NV12));
    QCOMPARE(out->color_range, AVCOL_RANGE_MPEG);
    QCOMPARE(out->colorspace, AVCOL_SPC_BT709);
    // Both samples belong to the same spot. Luma row 10 lies under chroma row 5, and byte 20 of a
    // chroma row starts the U and V pair for columns 20 and 21.
    const uint8_t *luma = out->data[0] + 10 * out->linesize[0] + 20;
    const uint8_t *chroma = out->data[1] + 5 * out->linesize[1] + 20;
    // A difference of one is accepted, which leaves room for rounding in the conversion.
    QVERIFY2(qAbs(int(luma[0]) - y) <= 1, qPrintable(QString::number(luma[0])));
    QVERIFY2(qAbs(int(chroma[0]) - u) <= 1, qPrintable(QString::number(chroma[0])));
    QVERIFY2(qAbs(int(chroma[1]) - v) <= 1, qPrintable(QString::number(chroma[1])));
}

void tst_FfmpegConverter::nullFrameReturnsDestinationUnchanged()
{
    FfmpegConverter converter(AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12);
    QVERIFY(converter.SetSize(32, 32));
    auto white = solidBgr0(32, 32, 255, 255, 255);
    AVFrame *converted = converter.Trans(white.frame);
    QVERIFY(converted);
    AVFrame *again = converter.Trans(nullptr);
    // The same frame comes back, and its luma is still 235, white in limited range, so nothing was
    // cleared or converted in between.
    QCOMPARE(again, converted);
    QCOMPARE(int(again->data[0][0]), 235);
}

void tst_FfmpegConverter::secondSetSizeReplacesTheFirst()
{
    FfmpegConverter converter(AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12);
    QVERIFY(converter.SetSize(32, 32));
    QVERIFY(converter.SetSize(48, 16));
    // Asking with null shows the destination size without converting anything.
    AVFrame *dest = converter.Trans(nullptr);
    QCOMPARE(dest->width, 48);
    QCOMPARE(dest->height, 16);
    auto source = solidBgr0(48, 16, 0, 0, 0);
    // Source frames have to match the new size as well, not the 32x32 of the first call.
    QVERIFY(converter.Trans(source.frame));
}

void tst_FfmpegConverter::refusesFrameOfAnotherSize()
{
    FfmpegConverter converter(AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12);
    QVERIFY(converter.SetSize(32, 32));
    // Width and format agree, so the height alone has to lead to the refusal.
    auto taller = solidBgr0(32, 64, 0, 0, 0);
    QVERIFY(!converter.Trans(taller.frame));
}

void tst_FfmpegConverter::scalesToAnotherDestinationSize()
{
    // A window of another size than the encoder's picture.
    FfmpegConverter converter(AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12);
    // The first pair is the source size, the second the destination. The two directions shrink by
    // different factors, 64 to 32 and 30 to 16.
    QVERIFY(converter.SetSize(64, 30, 32, 16));
    QCOMPARE(converter.sourceWidth(), 64);
    QCOMPARE(converter.sourceHeight(), 30);
    auto white = solidBgr0(64, 30, 255, 255, 255);
    AVFrame *out = converter.Trans(white.frame);
    QVERIFY(out);
    QCOMPARE(out->width, 32);
    QCOMPARE(out->height, 16);
    // Column 31 of row 15 is the last pixel. White there shows that the scaled picture reaches the
    // bottom-right corner.
    QCOMPARE(int(out->data[0][15 * out->linesize[0] + 31]), 235);
    // This frame has the destination size, which does not make it a valid source.
    auto small = solidBgr0(32, 16, 0, 0, 0);
    QVERIFY(!converter.Trans(small.frame)); // the source size is fixed
}

void tst_FfmpegConverter::heldResultIsNotOverwritten()
{
    // A consumer (an encoder) may keep a reference to the last picture; the
    // next conversion must not write into it.
    FfmpegConverter converter(AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12);
    QVERIFY(converter.SetSize(32, 32));
    auto white = solidBgr0(32, 32, 255, 255, 255);
    // av_frame_clone adds a reference to the same buffers instead of copying the pixels. If the
    // next conversion wrote into them, the held luma would turn from 235 to 16.
    AVFrame *held = av_frame_clone(converter.Trans(white.frame));
    auto black = solidBgr0(32, 32, 0, 0, 0);
    AVFrame *next = converter.Trans(black.frame);
    QVERIFY(next);
    QCOMPARE(int(next->data[0][0]), 16);
    QCOMPARE(int(held->data[0][0]), 235);
    // The clone belongs to the test, so its reference is released here.
    av_frame_free(&held);
}

QTEST_APPLESS_MAIN(tst_FfmpegConverter)
#include "tst_FfmpegConverter.moc"
