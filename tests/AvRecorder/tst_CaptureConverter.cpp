/*
 * Converts one-colour BGR0 buffers with CaptureConverter and inspects the frame that comes back.
 * The colour test takes its inputs and expected Y, U and V from addBt709Cases and samples both
 * NV12 planes at several heights. The second test feeds one converter two sizes in turn, then
 * input it has to refuse with null. Frames returned by Convert are read but not freed here.
 */
#include "AvRecorder/basic/CaptureConverter.h"

#include "Bt709Cases.h"

#include <QtTest>

#include <vector>

namespace {
// Rows are packed without padding, so callers pass width * 4 as the stride. The bytes of a pixel
// are blue, green, red and a fourth one set to 0xff.
std::vector<uint8_t> solidBgr0(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
        pixels[i + 3] = 0xff;
    }
    return pixels;
}
} // namespace

class tst_CaptureConverter : public QObject {
    Q_OBJECT
private slots:
    void convertsFullRangeRgbToBt709Limited_data();
    void convertsFullRangeRgbToBt709Limited();
    void followsTheSizeAndRefusesNonsense();
};

void tst_CaptureConverter::convertsFullRangeRgbToBt709Limited_data()
{
    addBt709Cases();
}

void tst_CaptureConverter::convertsFullRangeRgbToBt709Limited()
{
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    // Large enough to be cut into slices for several threads: every slice
    // must use the same colour settings.
    const int width = 1280;
    const int height = 720;
    const std::vector<uint8_t> source = solidBgr0(width, height, uint8_t(r), uint8_t(g), uint8_t(b));
    CaptureConverter converter(AV_PIX_FMT_NV12);
    const AVFrame *out = converter.Convert(source.data(), width * 4, width, height);
    QVERIFY(out);
    QCOMPARE(out->format, int(AV_PIX_FMT_NV12));
    QCOMPARE(out->width, width);
    QCOMPARE(out->height, height);
    QCOMPARE(out->color_range, AVCOL_RANGE_MPEG);
    QCOMPARE(out->colorspace, AVCOL_SPC_BT709);
    // Rows 0, 240, 361 and 719 spread the samples over the height. NV12 has one chroma row for two
    // luma rows, so row 361 reads chroma row 180. Byte offset 100 is even and therefore lands on a
    // U, with its V right after it.
    for (int row : {0, height / 3, height / 2 + 1, height - 1}) {
        const uint8_t luma = out->data[0][row * out->linesize[0] + 100];
        const uint8_t *chroma = out->data[1] + (row / 2) * out->linesize[1] + 100;
        QVERIFY2(qAbs(int(luma) - y) <= 1, qPrintable(QStringLiteral("row %1: Y %2").arg(row).arg(luma)));
        QVERIFY2(qAbs(int(chroma[0]) - u) <= 1, qPrintable(QStringLiteral("row %1: U %2").arg(row).arg(chroma[0])));
        QVERIFY2(qAbs(int(chroma[1]) - v) <= 1, qPrintable(QStringLiteral("row %1: V %2").arg(row).arg(chroma[1])));
    }
}

void tst_CaptureConverter::followsTheSizeAndRefusesNonsense()
{
    CaptureConverter converter(AV_PIX_FMT_BGR24);
    const std::vector<uint8_t> source = solidBgr0(64, 48, 10, 20, 30);
    const AVFrame *out = converter.Convert(source.data(), 64 * 4, 64, 48);
    QVERIFY(out);
    QCOMPARE(out->format, int(AV_PIX_FMT_BGR24));
    // BGR24 stores blue first, so 30, 20, 10 appear as 1e 14 0a.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out->data[0]), 3), QByteArray("\x1e\x14\x0a", 3));
    // A part of the same memory: another size, rows farther apart.
    out = converter.Convert(source.data(), 64 * 4, 30, 20);
    QVERIFY(out);
    QCOMPARE(out->width, 30);
    QCOMPARE(out->height, 20);
    QVERIFY(!converter.Convert(nullptr, 64 * 4, 64, 48));
    // 64 pixels of 4 bytes need a stride of at least 256, so 16 is refused.
    QVERIFY(!converter.Convert(source.data(), 16, 64, 48));
    QVERIFY(!converter.Convert(source.data(), 64 * 4, 0, 48));
}

QTEST_GUILESS_MAIN(tst_CaptureConverter)
#include "tst_CaptureConverter.moc"
