/*
 * Checks which part of a captured image lands in a frame of fixed size, and where.
 * CaptureCrop::Centred picks the area, ImageToFrame copies or converts it, and the pixels outside
 * that area have to come out black. The images encode their own coordinates in blue and green, so
 * a shifted copy shows up as a wrong value. A BGR0 frame is filled without a converter, while an
 * NV12 frame needs one that produces NV12.
 */
#include "AvRecorder/basic/CapturedImage.h"
#include "AvRecorder/basic/CaptureConverter.h"
#include "AvRecorder/basic/Frame.h"

#include <QtTest>

#include <vector>

namespace {
// A BGR0 image whose pixel (x, y) holds blue = x, green = y (both mod 256)
// and red = 200: every position tells where it came from.
struct Image {
    int width;
    int height;
    std::vector<uint8_t> pixels;

    Image(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h * 4)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are packed: pixel (x, y) starts at byte (y * w + x) * 4.
                uint8_t *p = &pixels[(std::size_t(y) * w + x) * 4];
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 200;
                p[3] = 0;
            }
    }
    // Passes a pointer into pixels together with the packed stride, so the Image has to outlive
    // the use of the view.
    CapturedImage view() const { return {pixels.data(), width, height, width * 4}; }
};
} // namespace

class tst_CapturedImage : public QObject {
    Q_OBJECT
private slots:
    void cropRule_data();
    void cropRule();
    void xrgbTakesTheCropAndBlacksTheRest();
    void nv12ConvertsTheCropIntoTheFixedFrame();
    void cropOutsideTheImageIsRefused();
};

// The expected numbers follow one rule. x0 is half the extra width, and y0 is the extra height
// less x0, but not below 0, as if the bottom border were as wide as a side border. For 656x519
// into 640x480 that is 16 / 2 = 8 and 39 - 8 = 31; for 740x490 it is 50 and 10 - 50, hence 0.
// Columns and rows are the smaller of image and frame.
void tst_CapturedImage::cropRule_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<int>("x0");
    QTest::addColumn<int>("y0");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");

    QTest::newRow("equal sizes") << QSize(640, 480) << QSize(640, 480) << 0 << 0 << 640 << 480;
    QTest::newRow("16 wider, 39 taller") << QSize(656, 519) << QSize(640, 480) << 8 << 31 << 640 << 480;
    QTest::newRow("wider only") << QSize(700, 480) << QSize(640, 480) << 30 << 0 << 640 << 480;
    QTest::newRow("taller only") << QSize(640, 500) << QSize(640, 480) << 0 << 20 << 640 << 480;
    QTest::newRow("borders larger than the height gain") << QSize(740, 490) << QSize(640, 480) << 50 << 0 << 640 << 480;
    QTest::newRow("smaller") << QSize(320, 200) << QSize(640, 480) << 0 << 0 << 320 << 200;
    QTest::newRow("narrower, taller") << QSize(320, 600) << QSize(640, 480) << 0 << 120 << 320 << 480;
}

void tst_CapturedImage::cropRule()
{
    QFETCH(QSize, image);
    QFETCH(QSize, frame);
    QFETCH(int, x0);
    QFETCH(int, y0);
    QFETCH(int, columns);
    QFETCH(int, rows);

    const CaptureCrop crop = CaptureCrop::Centred(image.width(), image.height(), frame.width(), frame.height());
    QCOMPARE(crop.x0, x0);
    QCOMPARE(crop.y0, y0);
    QCOMPARE(crop.columns, columns);
    QCOMPARE(crop.rows, rows);
    // Centred places the area at the frame's top-left corner; a caller who wants it elsewhere sets
    // dx and dy afterwards, as the next test does.
    QCOMPARE(crop.dx, 0);
    QCOMPARE(crop.dy, 0);
}

void tst_CapturedImage::xrgbTakesTheCropAndBlacksTheRest()
{
    Frame<MediaType::VIDEO> frame(AV_PIX_FMT_BGR0, 64, 48);
    // Old contents that must not survive where the image does not reach.
    memset(frame.frame->data[0], 0x77, std::size_t(frame.frame->linesize[0]) * 48);

    const Image image(40, 30);
    CaptureCrop crop = CaptureCrop::Centred(40, 30, 64, 48);
    crop.dx = 10;
    crop.dy = 6;
    QVERIFY(ImageToFrame(image.view(), crop, frame.frame, nullptr));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t *p = frame.frame->data[0] + y * frame.frame->linesize[0] + x * 4;
            // The 40x30 image placed at 10,6 covers columns 10 to 49 and rows 6 to 35.
            const bool inside = x >= 10 && x < 50 && y >= 6 && y < 36;
            if (inside) {
                // Blue holds the source column, so frame column 10 has to show 0 and column 49 has
                // to show 39.
                QCOMPARE(int(p[0]), x - 10);
                QCOMPARE(int(p[1]), y - 6);
                QCOMPARE(int(p[2]), 200);
            } else {
                // The sum is zero only when blue, green and red are all zero. The fourth byte is
                // not checked.
                QCOMPARE(int(p[0]) + p[1] + p[2], 0);
            }
        }
}

void tst_CapturedImage::nv12ConvertsTheCropIntoTheFixedFrame()
{
    // A window image that grew by 16 columns and 39 rows keeps filling the
    // frame from its centred client area, then one that shrank fills the
    // top-left part with black around it.
    CaptureConverter converter(AV_PIX_FMT_NV12);
    Frame<MediaType::VIDEO> frame(AV_PIX_FMT_NV12, 64, 48);
    Frame<MediaType::VIDEO> reference(AV_PIX_FMT_NV12, 64, 48);

    // 80x87 into 64x48 leaves 16 columns and 39 rows over, so the crop starts at 8,31. The copy
    // into the reference image below uses the same offsets.
    const Image grown(80, 87);
    const CaptureCrop crop = CaptureCrop::Centred(80, 87, 64, 48);
    QVERIFY(ImageToFrame(grown.view(), crop, frame.frame, &converter));
    // The same area converted on its own gives the same luma.
    Image area(64, 48);
    for (int y = 0; y < 48; ++y)
        memcpy(&area.pixels[std::size_t(y) * 64 * 4], &grown.pixels[(std::size_t(y + 31) * 80 + 8) * 4], 64 * 4);
    // A second converter keeps the reference independent of the one under test.
    CaptureConverter own(AV_PIX_FMT_NV12);
    QVERIFY(ImageToFrame(area.view(), CaptureCrop::Centred(64, 48, 64, 48), reference.frame, &own));
    // Compares the 64 visible bytes of a row and leaves out the padding that linesize may add.
    for (int y = 0; y < 48; ++y)
        QCOMPARE(memcmp(frame.frame->data[0] + y * frame.frame->linesize[0],
                        reference.frame->data[0] + y * reference.frame->linesize[0], 64),
                 0);

    const Image shrunk(30, 20);
    // The same converter now gets 30x20 after 64x48, and the frame still holds the larger picture,
    // which has to disappear.
    QVERIFY(ImageToFrame(shrunk.view(), CaptureCrop::Centred(30, 20, 64, 48), frame.frame, &converter));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const int luma = frame.frame->data[0][y * frame.frame->linesize[0] + x];
            // The image ends at column 30 and row 20. Two pixels on either side of these edges are
            // left unchecked; beyond them luma is either black, 16 in limited range, or brighter
            // because of the red.
            if (x >= 32 || y >= 22)
                QCOMPARE(luma, 16);
            else if (x < 28 && y < 18)
                QVERIFY2(luma > 16, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    // Chroma row 12 and pair 18 correspond to luma row 24 and column 36, clear of the image in
    // both directions. 128 is the value without colour.
    for (int y = 12; y < 24; ++y)
        for (int x = 18; x < 32; ++x) {
            const uint8_t *uv = frame.frame->data[1] + y * frame.frame->linesize[1] + x * 2;
            QCOMPARE(int(uv[0]), 128);
            QCOMPARE(int(uv[1]), 128);
        }
}

void tst_CapturedImage::cropOutsideTheImageIsRefused()
{
    Frame<MediaType::VIDEO> frame(AV_PIX_FMT_BGR0, 64, 48);
    const Image image(40, 30);
    // One column more than the 40 the image has.
    CaptureCrop crop {0, 0, 0, 0, 41, 30};
    QVERIFY(!ImageToFrame(image.view(), crop, frame.frame, nullptr));
    // 30 + 40 = 70 columns would be needed in a frame of 64, although the area lies inside the
    // image.
    crop = {0, 0, 30, 0, 40, 30};  // would run past the frame's right edge
    QVERIFY(!ImageToFrame(image.view(), crop, frame.frame, nullptr));
    // A converter for BGR24 cannot fill an NV12 frame, so the mismatch is refused.
    CaptureConverter wrong(AV_PIX_FMT_BGR24);
    Frame<MediaType::VIDEO> nv12(AV_PIX_FMT_NV12, 64, 48);
    QVERIFY(!ImageToFrame(image.view(), CaptureCrop::Centred(40, 30, 64, 48), nv12.frame, &wrong));
}

QTEST_GUILESS_MAIN(tst_CapturedImage)
#include "tst_CapturedImage.moc"
