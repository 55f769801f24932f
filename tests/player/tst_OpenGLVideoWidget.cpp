/*
 * These tests hand the widget small frames with known bytes and compare either the RGBA picture it
 * stores or the pixels it draws. Slots ending in _data supply the rows for the slot of the same
 * name. Conversion tests read picture() straight after Render and need no visible window. Drawing
 * tests must first show the widget and wait for it to be exposed, then poll grabbed framebuffers
 * until the expected colour turns up. Frames given to Render belong to it from then on, so the
 * tests don't free them.
 */
#include "player/OpenGLVideoWidget.h"
#include "tests/player/GlTestMain.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// A frame of the given format whose every byte of plane p is fill[p].
AVFrame *solidFrame(AVPixelFormat format, int w, int h, std::initializer_list<int> fill)
{
    AVFrame *f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    // An alignment of 0 lets FFmpeg choose the line padding, so linesize may be larger than the
    // visible row. Code that touches the planes has to step by linesize, not by width.
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    int p = 0;
    // Planes without a value in fill stay uninitialised. Callers that pass an empty list must
    // write the pixels themselves before rendering.
    for (int v : fill) {
        // Chroma planes of 4:2:0 formats have half the lines, rounded up: a height of 90 gives 45,
        // and a height of 5 gives 3. Using h here would write past the end of the chroma plane.
        const int lines = (p > 0 && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_NV12)) ? (h + 1) / 2 : h;
        std::memset(f->data[p], v, size_t(f->linesize[p]) * lines);
        ++p;
    }
    return f;
}

// Returns the four bytes of one pixel in memory order, so the image must have 32 bits per pixel.
// Comparing bytes rather than a QRgb keeps the check independent of the machine's byte order.
QByteArray pixel(const QImage &image, int x, int y)
{
    const uchar *px = image.constScanLine(y) + x * 4;
    return QByteArray(reinterpret_cast<const char *>(px), 4);
}

QByteArray rgba(int r, int g, int b, int a = 255)
{
    const char bytes[] = {char(r), char(g), char(b), char(a)};
    // The explicit length matters: black starts with a zero byte, which would otherwise end the
    // array at once.
    return QByteArray(bytes, 4);
}

} // namespace

// There is no shared fixture: each test builds its own widget, so no picture or effect carries
// over from one test to the next.
class tst_OpenGLVideoWidget : public QObject
{
    Q_OBJECT
private slots:
    void conversion_data();
    void conversion();
    void packedChannelOrder_data();
    void packedChannelOrder();
    void nv12OddWidthUsesLastPair();
    void refusedFrames_data();
    void refusedFrames();
    void renderNullOnlyRepaints();
    void updateFrameCopiesPicture();
    void viewport_data();
    void viewport();
    void drawsPictureLetterboxed();
    void effectsChangeTheDrawing();
    void effectTable_data();
    void effectTable();
    void tipTurnsWithoutPicture();
    void renderFromWorkerThread();
};

// The fill list holds one byte value per plane: three for YUV420P, two for NV12 (luma, then
// interleaved chroma) and one for packed formats.
void tst_OpenGLVideoWidget::conversion_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QList<int>>("fill");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("yuv420p black") << int(AV_PIX_FMT_YUV420P) << QList<int>{16, 128, 128} << rgba(0, 0, 0);
    QTest::newRow("yuv420p white") << int(AV_PIX_FMT_YUV420P) << QList<int>{235, 128, 128} << rgba(255, 255, 255);
    // Luma 255 lies above the nominal white of 235: (298*(255-16) + 128) >> 8 = 278, which must be
    // clamped to 255 and not wrap to 22.
    QTest::newRow("yuv420p clamped") << int(AV_PIX_FMT_YUV420P) << QList<int>{255, 128, 128} << rgba(255, 255, 255);
    // (298*(81-16) + 409*(240-128) + 128) >> 8 etc.: BT.601 red.
    QTest::newRow("yuv420p red") << int(AV_PIX_FMT_YUV420P) << QList<int>{81, 90, 240} << rgba(255, 0, 0);
    QTest::newRow("nv12 black") << int(AV_PIX_FMT_NV12) << QList<int>{16, 128} << rgba(0, 0, 0);
    QTest::newRow("rgb24") << int(AV_PIX_FMT_RGB24) << QList<int>{7} << rgba(7, 7, 7);
    // The fourth byte also holds 9 and has to come through unchanged, whereas rgb24 above has no
    // fourth byte and gets 255.
    QTest::newRow("rgba") << int(AV_PIX_FMT_RGBA) << QList<int>{9} << rgba(9, 9, 9, 9);
    QTest::newRow("bgr0 keeps fourth byte") << int(AV_PIX_FMT_BGR0) << QList<int>{5} << rgba(5, 5, 5, 5);
}

void tst_OpenGLVideoWidget::conversion()
{
    QFETCH(int, format);
    QFETCH(QList<int>, fill);
    QFETCH(QByteArray, expected);
    OpenGLVideoWidget w;
    AVFrame *f = solidFrame(AVPixelFormat(format), 2, 2, {});
    for (int p = 0; p < fill.size(); ++p) {
        // A 2x2 frame has a single chroma line, (2 + 1) / 2 = 1, and two lines in plane 0.
        const int lines = p > 0 ? 1 : 2;
        std::memset(f->data[p], fill[p], size_t(f->linesize[p]) * lines);
    }
    // Render has freed f by the time it returns, so f must not be touched below this line. The
    // picture is read at once, which means that conversion has to finish inside Render.
    QVERIFY(w.Render(f));
    const QImage image = w.picture();
    QCOMPARE(image.size(), QSize(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            QCOMPARE(pixel(image, x, y), expected);
}

// The packed rows of conversion() use one value for all channels and so can't reveal swapped ones.
// Here the bytes of a pixel differ, which makes the channel order visible.
void tst_OpenGLVideoWidget::packedChannelOrder_data()
{
    // Every pixel holds the bytes 10, 20, 30 (, 40) in memory order.
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("rgb24") << int(AV_PIX_FMT_RGB24) << rgba(10, 20, 30);
    QTest::newRow("bgr24 swaps 0 and 2") << int(AV_PIX_FMT_BGR24) << rgba(30, 20, 10);
    QTest::newRow("rgba copied") << int(AV_PIX_FMT_RGBA) << rgba(10, 20, 30, 40);
    QTest::newRow("bgra swaps 0 and 2") << int(AV_PIX_FMT_BGRA) << rgba(30, 20, 10, 40);
    QTest::newRow("bgr0 swaps 0 and 2, keeps 3") << int(AV_PIX_FMT_BGR0) << rgba(30, 20, 10, 40);
}

void tst_OpenGLVideoWidget::packedChannelOrder()
{
    QFETCH(int, format);
    QFETCH(QByteArray, expected);
    OpenGLVideoWidget w;
    // Three pixels take 9 or 12 bytes, so with padded lines a converter that ignores linesize
    // would read the second row from the wrong place.
    const int w3 = 3, h2 = 2;
    AVFrame *f = solidFrame(AVPixelFormat(format), w3, h2, {});
    QVERIFY(f);
    // Byte b of a pixel becomes 10 * (b + 1), giving 10, 20, 30 for three-byte formats and a
    // fourth byte of 40 for the others.
    const int bytesPerPixel = (format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_BGR24) ? 3 : 4;
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w3; ++x)
            for (int b = 0; b < bytesPerPixel; ++b)
                f->data[0][y * f->linesize[0] + x * bytesPerPixel + b] = uint8_t(10 * (b + 1));
    QVERIFY(w.Render(f));
    const QImage image = w.picture();
    QCOMPARE(image.size(), QSize(w3, h2));
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w3; ++x)
            QCOMPARE(pixel(image, x, y), expected);
}

// With a width of 3, columns 0 and 1 share the first chroma pair and column 2 has the second to
// itself. A converter that rounds the pair count down would miss it.
void tst_OpenGLVideoWidget::nv12OddWidthUsesLastPair()
{
    OpenGLVideoWidget w;
    AVFrame *f = solidFrame(AV_PIX_FMT_NV12, 3, 2, {16, 128});
    // The last column (2) shares the pair at bytes 2, 3: make it red there.
    f->data[0][2] = 81;
    // Both rows need the red luma, while the one chroma line set below serves both of them.
    f->data[0][f->linesize[0] + 2] = 81;
    f->data[1][2] = 90;
    f->data[1][3] = 240;
    QVERIFY(w.Render(f));
    const QImage image = w.picture();
    QCOMPARE(pixel(image, 2, 0), rgba(255, 0, 0));
    QCOMPARE(pixel(image, 2, 1), rgba(255, 0, 0));
    // Column 0 still uses the neutral first pair (128, 128), so the red must not spread to it.
    QCOMPARE(pixel(image, 0, 0), rgba(0, 0, 0));
}

void tst_OpenGLVideoWidget::refusedFrames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("gray8 unsupported") << 0 << QStringLiteral("Unsupported pixel format: %1").arg(int(AV_PIX_FMT_GRAY8));
    QTest::newRow("zero linesize") << 1 << QStringLiteral("Invalid frame data or linesize");
    // An empty message means that the test expects no particular log line for this case.
    QTest::newRow("zero width") << 2 << QString();
}

void tst_OpenGLVideoWidget::refusedFrames()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    OpenGLVideoWidget w;
    AVFrame *f = nullptr;
    if (kind == 0) {
        f = solidFrame(AV_PIX_FMT_GRAY8, 4, 4, {50});
    } else if (kind == 1) {
        f = solidFrame(AV_PIX_FMT_RGBA, 4, 4, {50});
        // The frame can still be freed with a zero linesize, since FFmpeg releases the pixels
        // through the frame's buffer references.
        f->linesize[0] = 0;
    } else {
        f = solidFrame(AV_PIX_FMT_RGBA, 4, 4, {50});
        f->width = 0;
    }
    // The expectation has to be set before Render runs. Qt Test also fails the test if the
    // announced message never arrives.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    // Render frees the frame on every path (the leak checker would tell).
    QVERIFY(!w.Render(f));
    QVERIFY(!w.hasPicture());
}

void tst_OpenGLVideoWidget::renderNullOnlyRepaints()
{
    OpenGLVideoWidget w;
    // A null frame counts as success, unlike a refused one, yet it must not create a picture.
    QVERIFY(w.Render(nullptr));
    QVERIFY(!w.hasPicture());
}

void tst_OpenGLVideoWidget::updateFrameCopiesPicture()
{
    OpenGLVideoWidget w;
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    w.updateFrame(VideoFrame{bytes, 2, 1});
    QVERIFY(w.hasPicture());
    // Pixel 1 of the row is bytes 4 to 7 of the source, that is 5, 6, 7, 8, stored without any
    // channel swap.
    QCOMPARE(pixel(w.picture(), 1, 0), QByteArray("\x05\x06\x07\x08", 4));
    w.clearFrame();
    QVERIFY(!w.hasPicture());
    // The widget is empty at this point, so a picture could come from nowhere but this call: null
    // pixel data must not produce one, even with a valid size.
    w.updateFrame(VideoFrame{nullptr, 2, 1});
    QVERIFY(!w.hasPicture());
}

void tst_OpenGLVideoWidget::viewport_data()
{
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QRect>("expected");
    // The width limits the size: 1000 * 1080 / 1920 = 562.5, cut to 562, and the top margin is
    // (1000 - 562) / 2 = 219.
    QTest::newRow("1080p in square") << QSize(1000, 1000) << QSize(1920, 1080) << true << QRect(0, 219, 1000, 562);
    // Here the height limits the size: 300 * 400 / 300 = 400 wide, leaving (800 - 400) / 2 = 200
    // on the left.
    QTest::newRow("4:3 in wide") << QSize(800, 300) << QSize(400, 300) << true << QRect(200, 0, 400, 300);
    QTest::newRow("same aspect") << QSize(640, 360) << QSize(1280, 720) << true << QRect(0, 0, 640, 360);
    QTest::newRow("stretched") << QSize(1000, 1000) << QSize(1920, 1080) << false << QRect(0, 0, 1000, 1000);
}

void tst_OpenGLVideoWidget::viewport()
{
    QFETCH(QSize, widget);
    QFETCH(QSize, picture);
    QFETCH(bool, keep);
    QFETCH(QRect, expected);
    QCOMPARE(OpenGLVideoWidget::viewportFor(widget, picture, keep), expected);
}

// Grabs the framebuffer again and again until pred accepts it or ten seconds pass, handling events
// in between so that the widget can repaint. On a timeout it returns the last grab all the same,
// so callers have to check the result themselves.
static QImage waitForGrab(OpenGLVideoWidget &w, const std::function<bool(const QImage &)> &pred)
{
    QImage image;
    (void)QTest::qWaitFor([&] {
        image = w.grabFramebuffer();
        return !image.isNull() && pred(image);
    }, 10000);
    return image;
}

void tst_OpenGLVideoWidget::drawsPictureLetterboxed()
{
    OpenGLVideoWidget w;
    w.resize(400, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A red 16:9 picture: red in the middle, black bars above and below.
    AVFrame *f = solidFrame(AV_PIX_FMT_YUV420P, 160, 90, {81, 90, 240});
    QVERIFY(w.Render(f));
    const QImage image = waitForGrab(w, [](const QImage &img) {
        // The wait uses a loose limit that just tells red from black. The exact colour is checked
        // afterwards, so a wrong shade fails with its name printed.
        return img.pixelColor(img.width() / 2, img.height() / 2).red() > 200;
    });
    QVERIFY(!image.isNull());
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    QVERIFY2(centre.red() > 240 && centre.green() < 15 && centre.blue() < 15, qPrintable(centre.name()));
    // The picture is 400 * 90 / 160 = 225 high, which leaves bars of about 87 rows, so a point 5
    // rows from either edge lies well inside a bar.
    const QColor top = image.pixelColor(image.width() / 2, 5);
    QCOMPARE(top, QColor(Qt::black));
    const QColor bottom = image.pixelColor(image.width() / 2, image.height() - 5);
    QCOMPARE(bottom, QColor(Qt::black));
}

void tst_OpenGLVideoWidget::effectsChangeTheDrawing()
{
    OpenGLVideoWidget w;
    w.resize(200, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.Render(solidFrame(AV_PIX_FMT_RGBA, 8, 8, {0})));
    // RGBA picture of (0,0,0,0)... set it to (200, 40, 10).
    std::vector<uint8_t> bytes(8 * 8 * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = 200;
        bytes[i + 1] = 40;
        bytes[i + 2] = 10;
        bytes[i + 3] = 255;
    }
    w.updateFrame(VideoFrame{bytes.data(), 8, 8});
    // Waits until the centre pixel satisfies pred and returns the colour last seen, whether or not
    // it did. The checks that follow each call catch a timeout.
    auto centre = [&w](const std::function<bool(const QColor &)> &pred) {
        QColor c;
        waitForGrab(w, [&](const QImage &img) {
            c = img.pixelColor(img.width() / 2, img.height() / 2);
            return pred(c);
        });
        return c;
    };
    QColor c = centre([](const QColor &c) { return c.red() > 190; });
    QVERIFY2(qAbs(c.red() - 200) <= 2 && qAbs(c.green() - 40) <= 2, qPrintable(c.name()));

    w.setReverse(true);
    // Inverting gives 255 - 200 = 55, 255 - 40 = 215 and 255 - 10 = 245. The red limit of 60 tells
    // the new drawing from the old one, whose red is 200.
    c = centre([](const QColor &c) { return c.red() < 60; });
    QVERIFY2(qAbs(c.red() - 55) <= 2 && qAbs(c.green() - 215) <= 2 && qAbs(c.blue() - 245) <= 2, qPrintable(c.name()));
    // Each effect is switched off before the next is tried, or the expected values would be those
    // of a combination.
    w.setReverse(false);

    w.setGray(true);
    // 0.299*200 + 0.587*40 + 0.114*10 = 84.3
    c = centre([](const QColor &c) { return c.red() == c.green() && c.green() == c.blue(); });
    QVERIFY2(qAbs(c.red() - 84) <= 2, qPrintable(c.name()));
    w.setGray(false);

    w.setThreshold(true, 0.2f);  // L = 0.33 > 0.2: white
    c = centre([](const QColor &c) { return c.red() > 250 && c.green() > 250; });
    QCOMPARE(c, QColor(Qt::white));
    w.setThreshold(false);
}

// The meaning of a and b depends on the effect. For "reduce" and "gamma", a zero in a asks for the
// setter's default argument.
void tst_OpenGLVideoWidget::effectTable_data()
{
    // Picture: 8 x 8, left half L = (200, 40, 10), right half R = (0, 0, 255),
    // sampled at a quarter of the width, inside L.
    QTest::addColumn<QString>("effect");
    QTest::addColumn<float>("a");
    QTest::addColumn<float>("b");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("none") << QString() << 0.0f << 0.0f << QColor(200, 40, 10);
    // Mirroring swaps left and right, so the sample point at a quarter of the width now falls in
    // R.
    QTest::newRow("mirror shows R") << "mirror" << 0.0f << 0.0f << QColor(0, 0, 255);
    // Offsets of 3 texels: columns -1 (clamped, L), 2 (L) and 5 (R): (2L + R) / 3.
    QTest::newRow("blur radius 3") << "blur" << 3.0f << 0.0f << QColor(133, 27, 92);
    // floor(x * 4) / 4: 0.784 -> 0.75, 0.157 -> 0, 0.039 -> 0.
    QTest::newRow("colour reduce 4") << "reduce" << 4.0f << 0.0f << QColor(191, 0, 0);
    // With 8 steps: 0.784 * 8 = 6.27 gives 6/8 or 191, 0.157 * 8 = 1.25 gives 1/8 or 32, and 0.039
    // * 8 = 0.31 gives 0.
    QTest::newRow("colour reduce default 8") << "reduce" << 0.0f << 0.0f << QColor(191, 32, 0);
    // x^(1/2).
    QTest::newRow("gamma 2") << "gamma" << 2.0f << 0.0f << QColor(226, 101, 50);
    QTest::newRow("gamma default 1") << "gamma" << 0.0f << 0.0f << QColor(200, 40, 10);
    // x * 0.5 + 0.1.
    QTest::newRow("contrast 0.5 brightness 0.1") << "contrast" << 0.5f << 0.1f << QColor(126, 46, 31);
}

void tst_OpenGLVideoWidget::effectTable()
{
    QFETCH(QString, effect);
    QFETCH(float, a);
    QFETCH(float, b);
    QFETCH(QColor, expected);
    OpenGLVideoWidget w;
    w.resize(200, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    std::vector<uint8_t> bytes(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t *p = bytes.data() + (y * 8 + x) * 4;
            const bool left = x < 4;
            p[0] = left ? 200 : 0;
            p[1] = left ? 40 : 0;
            p[2] = left ? 10 : 255;
            p[3] = 255;
        }
    w.updateFrame(VideoFrame{bytes.data(), 8, 8});
    // An empty effect name matches no branch and leaves the picture plain. The branches without a
    // > 0 call the setter without a value, so its default is tested as well.
    if (effect == QLatin1String("mirror"))
        w.setMirror(true);
    else if (effect == QLatin1String("blur"))
        w.setBlur(true, a);
    else if (effect == QLatin1String("reduce") && a > 0)
        w.setColorReduce(true, int(a));
    else if (effect == QLatin1String("reduce"))
        w.setColorReduce(true);
    else if (effect == QLatin1String("gamma") && a > 0)
        w.setGamma(true, a);
    else if (effect == QLatin1String("gamma"))
        w.setGamma(true);
    else if (effect == QLatin1String("contrast"))
        w.setContrastBright(true, a, b);
    // Each channel may be off by 3, so an expected 133 accepts 130 to 136.
    auto near = [&expected](const QColor &c) {
        return qAbs(c.red() - expected.red()) <= 3 && qAbs(c.green() - expected.green()) <= 3
            && qAbs(c.blue() - expected.blue()) <= 3;
    };
    QColor c;
    waitForGrab(w, [&](const QImage &img) {
        // In a 200 pixel wide grab this is x = 50, which falls in texel column 50 * 8 / 200 = 2,
        // the column that the blur row is worked out for.
        c = img.pixelColor(img.width() / 4, img.height() / 2);
        return near(c);
    });
    QVERIFY2(near(c), qPrintable(c.name() + QLatin1String(" expected ") + expected.name()));
}

void tst_OpenGLVideoWidget::tipTurnsWithoutPicture()
{
    OpenGLVideoWidget w;
    w.resize(640, 360);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.noVideoTip(), QStringLiteral("视频未开始"));
    // Looks at every second pixel in both directions, so the count covers about a quarter of the
    // image.
    auto whitePixels = [](const QImage &img) {
        int n = 0;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                n += img.pixelColor(x, y).lightness() > 200;
        return n;
    };
    // The fixed-function tip really draws (text in white on black).
    QImage image = waitForGrab(w, [&](const QImage &img) { return whitePixels(img) > 20; });
    QVERIFY(whitePixels(image) > 20);
    // It turns about the vertical axis: the text narrows, down to a small
    // part of its width when seen edge-on, while its height stays.
    auto lit = [](const QImage &img) {
        // The box starts out null and grows to enclose the lit pixels. It stays empty if none is
        // lit.
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).lightness() > 100)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    QRect widest;
    QRect narrowest;
    // The predicate also gathers data: it keeps the widest and narrowest text box over successive
    // grabs and stops once the narrowest is under a quarter of the widest, for example below 50
    // for a widest of 200.
    image = waitForGrab(w, [&](const QImage &img) {
        const QRect box = lit(img);
        if (box.width() > widest.width())
            widest = box;
        // Grabs without lit pixels are left out, otherwise a blank frame would pass as text of
        // zero width.
        if (!box.isEmpty() && (narrowest.isEmpty() || box.width() < narrowest.width()))
            narrowest = box;
        return widest.width() > 0 && narrowest.width() < widest.width() / 4;
    });
    QVERIFY2(narrowest.width() < widest.width() / 4,
             qPrintable(QStringLiteral("%1 to %2 wide").arg(narrowest.width()).arg(widest.width())));
    // A height that stays within a fifth shows that the text is turning and not merely shrinking.
    QVERIFY2(qAbs(narrowest.height() - widest.height()) <= widest.height() / 5,
             qPrintable(QStringLiteral("%1 and %2 high").arg(narrowest.height()).arg(widest.height())));

    // A picture has to be in place first, so that the check after showEndTip proves that the tip
    // removes it.
    QVERIFY(w.Render(solidFrame(AV_PIX_FMT_RGBA, 4, 4, {0})));
    QVERIFY(w.hasPicture());
    w.showEndTip(QStringLiteral("播放结束啦~"));
    QVERIFY(!w.hasPicture());
    QCOMPARE(w.noVideoTip(), QStringLiteral("播放结束啦~"));
    image = waitForGrab(w, [&](const QImage &img) { return whitePixels(img) > 20; });
    QVERIFY(whitePixels(image) > 20);
    // The next frame of any size shows again.
    QVERIFY(w.Render(solidFrame(AV_PIX_FMT_RGBA, 6, 2, {0})));
    QCOMPARE(w.frameSize(), QSize(6, 2));
    QVERIFY(w.hasPicture());
}

// Render is called from a second thread while the GUI thread keeps painting, and none of the 50
// frames may be refused.
void tst_OpenGLVideoWidget::renderFromWorkerThread()
{
    OpenGLVideoWidget w;
    w.resize(200, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Written by the worker and read by the GUI thread while both run, hence atomic.
    std::atomic<int> accepted{0};
    std::thread worker([&] {
        // The width cycles through 64, 66 and 68, so the picture size keeps changing while the
        // widget paints.
        for (int i = 0; i < 50; ++i)
            accepted += w.Render(solidFrame(AV_PIX_FMT_YUV420P, 64 + (i % 3) * 2, 48, {81, 90, 240})) ? 1 : 0;
    });
    // The GUI thread keeps painting while the worker converts.
    (void)QTest::qWaitFor([&] { return accepted.load() == 50; }, 10000);
    // The join must come before the checks: a failing one returns from the test, and destroying a
    // thread that is still joinable ends the program. The worker also refers to w and accepted,
    // which live on this stack.
    worker.join();
    QCOMPARE(accepted.load(), 50);
    const QImage image = waitForGrab(w, [](const QImage &img) {
        return img.pixelColor(img.width() / 2, img.height() / 2).red() > 200;
    });
    QVERIFY(image.pixelColor(image.width() / 2, image.height() / 2).red() > 200);
}

LC_GL_TEST_MAIN(tst_OpenGLVideoWidget)
#include "tst_OpenGLVideoWidget.moc"
