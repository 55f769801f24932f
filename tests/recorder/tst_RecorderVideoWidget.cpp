/*
 * Checks a video widget from frame intake to drawn pixels, using FFmpeg frames built in memory.
 * Helpers produce frames with known plane contents. Some tests read back the widget's own plane
 * copies, others grab the framebuffer and sample colours, and the refusal tests read the captured
 * log. Most tests start from shownWidget(), because updateFrame() accepts a frame only once the
 * widget's GL side is ready; the layout test works on a widget that is not shown. The captured log
 * is shared state, so each test that reads it clears it first and removes its handler before
 * making checks.
 */
#include "recorder/RecorderVideoWidget.h"
#include "tests/common/CaughtLog.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

struct FrameFree
{
    // av_frame_free() takes the address of a pointer and nulls it. Here that is the by-value
    // parameter, so only the local copy is changed.
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A frame whose plane p is filled with fill[p]; FFmpeg pads its rows, so the
// frame's line sizes are wider than the picture.
FramePtr solidFrame(AVPixelFormat format, int w, int h, std::initializer_list<int> fill)
{
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = w;
    f->height = h;
    // Format, width and height must be set before this call, which sizes the planes from them. On
    // failure the early return still frees the frame through its deleter.
    if (av_frame_get_buffer(f.get(), 64) < 0)
        return nullptr;
    int p = 0;
    for (int v : fill) {
        // YUV420P halves the chroma height, rounding up: h = 5 gives 3 rows in planes 1 and 2.
        // Other formats use the full height, and the memset covers the row padding as well.
        const int rows = (p > 0 && format == AV_PIX_FMT_YUV420P) ? (h + 1) / 2 : h;
        std::memset(f->data[p], v, size_t(f->linesize[p]) * rows);
        ++p;
    }
    return f;
}

// Packed pixels: bytes b0..b3 repeated over the picture.
FramePtr packedFrame(AVPixelFormat format, int w, int h, QByteArray pixel)
{
    FramePtr f = solidFrame(format, w, h, {0});
    // Rows are stepped by linesize, not by w * pixel.size(), because of the padding. The length of
    // pixel serves as the bytes per pixel, so it must fit the format: 3 for RGB24, 4 for BGRA.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(f->data[0] + y * f->linesize[0] + x * pixel.size(), pixel.constData(), size_t(pixel.size()));
    return f;
}

bool near(const QColor &c, int r, int g, int b, int tolerance = 3)
{
    // The tolerance applies to each channel separately and leaves room for rounding in the YUV to
    // RGB conversion. Alpha is not compared.
    return qAbs(c.red() - r) <= tolerance && qAbs(c.green() - g) <= tolerance && qAbs(c.blue() - b) <= tolerance;
}

} // namespace

class tst_RecorderVideoWidget : public QObject
{
    Q_OBJECT
private slots:
    void bufferLayout_data();
    void bufferLayout();
    void rowsCopiedFromPaddedFrame();
    void refusedFrames_data();
    void refusedFrames();
    void oversizeKeepsOldBuffer();
    void sameSizeAllocatesOnce();
    void drawsSolidFrame_data();
    void drawsSolidFrame();
    void clearFrameStopsDrawing();
    void fpsFigure();
    void clicks();

private:
    // A shown widget whose GL side is ready.
    std::unique_ptr<RecorderVideoWidget> shownWidget(int w = 320, int h = 240)
    {
        auto widget = std::make_unique<RecorderVideoWidget>();
        widget->resize(w, h);
        widget->show();
        if (!QTest::qWaitForWindowExposed(widget.get()))
            return nullptr;
        // Exposure alone does not prove that the GL side is set up, so this waits up to 10 seconds
        // more for it. Either timeout gives a null pointer, which callers must check before use.
        if (!QTest::qWaitFor([&] { return widget->isInitialized(); }, 10000))
            return nullptr;
        return widget;
    }
};

void tst_RecorderVideoWidget::bufferLayout_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("linesizes");
    QTest::addColumn<QList<int>>("planeBytes");
    QTest::newRow("yuv420p") << int(AV_PIX_FMT_YUV420P) << 64 << 48 << QList<int>{64, 32, 32, 0}
                             << QList<int>{64 * 48, 32 * 24, 32 * 24, 0};
    // Chroma width is rounded down here: 33 / 2 gives 16 bytes a row, and 20 / 2 gives 10 rows.
    QTest::newRow("yuv420p odd width") << int(AV_PIX_FMT_YUV420P) << 33 << 20 << QList<int>{33, 16, 16, 0}
                                       << QList<int>{33 * 20, 16 * 10, 16 * 10, 0};
    QTest::newRow("rgb24") << int(AV_PIX_FMT_RGB24) << 40 << 30 << QList<int>{120, 0, 0, 0}
                           << QList<int>{120 * 30, 0, 0, 0};
    QTest::newRow("bgra") << int(AV_PIX_FMT_BGRA) << 40 << 30 << QList<int>{160, 0, 0, 0}
                          << QList<int>{160 * 30, 0, 0, 0};
    // A format without a layout of its own gets a single plane of 4 bytes per pixel, so 40 pixels
    // make 160 bytes a row.
    QTest::newRow("nv12 as other") << int(AV_PIX_FMT_NV12) << 40 << 30 << QList<int>{160, 0, 0, 0}
                                   << QList<int>{160 * 30, 0, 0, 0};
}

// Works on a widget that is not shown, so allocating and releasing the buffer must not depend on
// GL. A format of -1 means there is no buffer, both before the first allocation and after release.
void tst_RecorderVideoWidget::bufferLayout()
{
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, linesizes);
    QFETCH(QList<int>, planeBytes);
    RecorderVideoWidget w;
    QCOMPARE(w.frameFormat(), -1);
    QVERIFY(w.allocateFrameBuffer(width, height, format));
    QCOMPARE(w.frameWidth(), width);
    QCOMPARE(w.frameHeight(), height);
    QCOMPARE(w.frameFormat(), format);
    for (int p = 0; p < 4; ++p) {
        QCOMPARE(w.frameLinesize(p), linesizes[p]);
        QCOMPARE(w.framePlanePresent(p), planeBytes[p] > 0);
        QCOMPARE(w.framePlane(p).size(), planeBytes[p]);
    }
    w.releaseFrameBuffer();
    QCOMPARE(w.frameFormat(), -1);
    QCOMPARE(w.frameWidth(), 0);
    QVERIFY(!w.framePlanePresent(0));
}

void tst_RecorderVideoWidget::rowsCopiedFromPaddedFrame()
{
    auto w = shownWidget();
    QVERIFY(w);
    FramePtr f = solidFrame(AV_PIX_FMT_YUV420P, 30, 10, {0, 0, 0});
    // Without padding in the source a plain block copy would pass too, so the test insists on rows
    // wider than the picture.
    QVERIFY(f->linesize[0] > 30);
    // Picture bytes encode their position: row 3, x 17 holds 3 * 10 + 7 = 37, and the largest is
    // 99. Padding holds 0xEE, so a copy that ignored the line size would show 0xEE at index 30,
    // where row 1 should start with 10.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < f->linesize[0]; ++x)
            f->data[0][y * f->linesize[0] + x] = uint8_t(x < 30 ? y * 10 + x % 10 : 0xEE);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 15; ++x) {
            f->data[1][y * f->linesize[1] + x] = uint8_t(100 + y);
            f->data[2][y * f->linesize[2] + x] = uint8_t(200 + x);
        }
    QVERIFY(w->updateFrame(f.get()));
    const QByteArray y = w->framePlane(0);
    QCOMPARE(y.size(), 300);
    for (int row = 0; row < 10; ++row)
        for (int x = 0; x < 30; ++x)
            QCOMPARE(uint8_t(y[row * 30 + x]), uint8_t(row * 10 + x % 10));
    const QByteArray u = w->framePlane(1);
    const QByteArray v = w->framePlane(2);
    // Chroma rows are 15 bytes wide and packed without gaps. Plane 1 varies by row (100 + 4) and
    // plane 2 by column (200 + 14), so swapped planes or a wrong stride would show.
    QCOMPARE(uint8_t(u[4 * 15 + 3]), uint8_t(104));
    QCOMPARE(uint8_t(v[2 * 15 + 14]), uint8_t(214));
}

void tst_RecorderVideoWidget::refusedFrames_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("nullData");
    QTest::addColumn<QString>("message");
    QTest::newRow("zero width") << 0 << 10 << false << "Invalid frame data received, skipping: width= 0";
    QTest::newRow("no data") << 10 << 10 << true << "Invalid frame data received, skipping: width= 10";
}

void tst_RecorderVideoWidget::refusedFrames()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, nullData);
    QFETCH(QString, message);
    // Before the widget is shown its GL side is not ready: every frame is refused.
    RecorderVideoWidget hidden;
    FramePtr good = solidFrame(AV_PIX_FMT_RGB24, 8, 8, {1});
    QVERIFY(!hidden.updateFrame(good.get()));
    QVERIFY(!hidden.hasFrame());

    auto w = shownWidget();
    QVERIFY(w);
    QVERIFY(!w->updateFrame(nullptr));
    FramePtr f(av_frame_alloc());
    f->width = width;
    f->height = height;
    f->format = AV_PIX_FMT_RGB24;
    uint8_t byte = 0;
    // One real byte is enough for the zero-width row, since the frame has to be refused before its
    // pixels are read.
    f->data[0] = nullData ? nullptr : &byte;
    clearLog();
    qInstallMessageHandler(catchLog);
    const bool accepted = w->updateFrame(f.get());
    // The handler comes off before the checks, because a failing QVERIFY returns at once and would
    // leave it installed for later tests.
    qInstallMessageHandler(nullptr);
    // byte is declared after f and dies first, so the pointer is cleared to keep the frame from
    // referring to a dead local.
    f->data[0] = nullptr;
    QVERIFY(!accepted);
    QVERIFY(!w->hasFrame());
    QVERIFY2(caughtLog().join('\n').contains(message), qPrintable(caughtLog().join('\n')));
}

void tst_RecorderVideoWidget::oversizeKeepsOldBuffer()
{
    auto w = shownWidget();
    QVERIFY(w);
    FramePtr small = solidFrame(AV_PIX_FMT_RGB24, 16, 8, {7});
    QVERIFY(w->updateFrame(small.get()));
    FramePtr wide(av_frame_alloc());
    wide->format = AV_PIX_FMT_RGB24;
    // The size has to be refused before any copying: the frame claims 8193 x 100 pixels but its
    // data is a single byte.
    wide->width = 8193;
    wide->height = 100;
    uint8_t byte = 0;
    wide->data[0] = &byte;
    wide->linesize[0] = 1;
    clearLog();
    qInstallMessageHandler(catchLog);
    const bool accepted = w->updateFrame(wide.get());
    qInstallMessageHandler(nullptr);
    wide->data[0] = nullptr;
    QVERIFY(!accepted);
    QVERIFY(caughtLog().join('\n').contains("Invalid frame dimensions: 8193 x 100"));
    // This looks for a whole log entry with exactly this text, while the check above searches for
    // a part of the joined log.
    QVERIFY(caughtLog().contains("Failed to allocate frame buffer"));
    QCOMPARE(w->frameWidth(), 16);
    // The refused frame must leave size and contents alone: 8 rows of 16 * 3 bytes, all still 7.
    // The 16 x 8 frame that follows shows that the widget goes on accepting input.
    QCOMPARE(w->framePlane(0), QByteArray(16 * 3 * 8, char(7)));
    FramePtr again = solidFrame(AV_PIX_FMT_RGB24, 16, 8, {9});
    QVERIFY(w->updateFrame(again.get()));
    QCOMPARE(w->framePlane(0), QByteArray(16 * 3 * 8, char(9)));
}

void tst_RecorderVideoWidget::sameSizeAllocatesOnce()
{
    auto w = shownWidget();
    QVERIFY(w);
    clearLog();
    qInstallMessageHandler(catchLog);
    FramePtr a = solidFrame(AV_PIX_FMT_YUV420P, 64, 32, {16, 128, 128});
    FramePtr b = solidFrame(AV_PIX_FMT_YUV420P, 64, 32, {200, 128, 128});
    FramePtr c = solidFrame(AV_PIX_FMT_RGB24, 64, 32, {50});
    const bool ok = w->updateFrame(a.get()) && w->updateFrame(b.get());
    // Counted while the handler is still on, before the third frame. The first frame allocates and
    // the second, equal in size and format, reuses the buffer, which gives 1.
    const int afterSameSize = caughtLog().filter("Frame buffer reallocated").size();
    const bool okRgb = w->updateFrame(c.get());
    qInstallMessageHandler(nullptr);
    QVERIFY(ok && okRgb);
    QCOMPARE(afterSameSize, 1);
    // Width and height are still 64 x 32, so the change of format alone must cause the second
    // allocation.
    QCOMPARE(caughtLog().filter("Frame buffer reallocated").size(), 2);
    // 0 -> 2: the three planes give way to one RGB plane of 3 x width a row.
    QCOMPARE(w->frameFormat(), int(AV_PIX_FMT_RGB24));
    QVERIFY(!w->framePlanePresent(1) && !w->framePlanePresent(2));
    QCOMPARE(w->frameLinesize(0), 3 * 64);
}

void tst_RecorderVideoWidget::drawsSolidFrame_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("fill");  // plane fills (YUV) or one pixel's bytes (packed)
    QTest::addColumn<QColor>("expected");
    QTest::newRow("yuv red") << int(AV_PIX_FMT_YUV420P) << QByteArray("\x51\x5a\xf0", 3) << QColor(255, 0, 0);
    // The YUV rows use video range, where luma runs from 16 to 235: 0x7e is 126, and (126 - 16) *
    // 255 / 219 is about 128. Chroma of 0x80 is neutral, so all three channels come out equal.
    QTest::newRow("yuv grey") << int(AV_PIX_FMT_YUV420P) << QByteArray("\x7e\x80\x80", 3) << QColor(128, 128, 128);
    QTest::newRow("yuv blue") << int(AV_PIX_FMT_YUV420P) << QByteArray("\x29\xf0\x6e", 3) << QColor(0, 0, 255);
    QTest::newRow("rgb24") << int(AV_PIX_FMT_RGB24) << QByteArray("\x20\xc0\x60", 3) << QColor(0x20, 0xc0, 0x60);
    QTest::newRow("bgra") << int(AV_PIX_FMT_BGRA) << QByteArray("\x60\xc0\x20\xff", 4) << QColor(0x20, 0xc0, 0x60);
    QTest::newRow("rgba") << int(AV_PIX_FMT_RGBA) << QByteArray("\xd0\x10\x90\xff", 4) << QColor(0xd0, 0x10, 0x90);
    // The explicit length matters here: the first byte is zero, and without a length QByteArray
    // would stop there and be empty.
    QTest::newRow("0rgb") << int(AV_PIX_FMT_0RGB) << QByteArray("\x00\x30\x70\xb0", 4) << QColor(0x30, 0x70, 0xb0);
}

void tst_RecorderVideoWidget::drawsSolidFrame()
{
    QFETCH(int, format);
    QFETCH(QByteArray, fill);
    QFETCH(QColor, expected);
    // A 16:9 picture in a square view: the picture across, black above and below.
    auto w = shownWidget(400, 400);
    QVERIFY(w);
    w->setShowFps(false);
    const auto fmt = AVPixelFormat(format);
    FramePtr f = fmt == AV_PIX_FMT_YUV420P
                     ? solidFrame(fmt, 160, 90, {uint8_t(fill[0]), uint8_t(fill[1]), uint8_t(fill[2])})
                     : packedFrame(fmt, 160, 90, fill);
    QVERIFY(w->updateFrame(f.get()));
    const QImage image = w->grabFramebuffer();
    // Equal sizes mean one image pixel per widget unit, so the coordinates below can be used on
    // the image directly.
    QCOMPARE(image.size(), QSize(400, 400));
    const QRect picture = RecorderVideoWidget::displayRect(QSize(400, 400), QSize(160, 90));
    // The full width of 400 gives a height of 400 * 90 / 160 = 225. The remaining 175 rows are
    // split, and 87.5 becomes a top of 87, so the picture covers rows 87 to 311.
    QCOMPARE(picture, QRect(0, 87, 400, 225));
    // One point near the middle and two that lie 5 pixels inside opposite corners, to catch a
    // picture that is shifted or scaled wrongly. The black points below include rows 82 and 317,
    // just outside the edges.
    for (const QPoint &p : {QPoint(200, 200), QPoint(5, 92), QPoint(394, 306)}) {
        const QColor c = image.pixelColor(p);
        QVERIFY2(near(c, expected.red(), expected.green(), expected.blue()),
                 qPrintable(QStringLiteral("%1 at %2,%3").arg(c.name()).arg(p.x()).arg(p.y())));
    }
    for (const QPoint &p : {QPoint(200, 5), QPoint(200, 82), QPoint(200, 317), QPoint(200, 395)})
        QCOMPARE(image.pixelColor(p), QColor(Qt::black));
}

void tst_RecorderVideoWidget::clearFrameStopsDrawing()
{
    auto w = shownWidget(200, 200);
    QVERIFY(w);
    FramePtr f = solidFrame(AV_PIX_FMT_RGB24, 20, 20, {255});
    QVERIFY(w->updateFrame(f.get()));
    QCOMPARE(w->grabFramebuffer().pixelColor(100, 100), QColor(Qt::white));
    w->clearFrame();
    QVERIFY(!w->hasFrame());
    QCOMPARE(w->grabFramebuffer().pixelColor(100, 100), QColor(Qt::black));
    QCOMPARE(w->frameWidth(), 20);  // the buffer stays
}

void tst_RecorderVideoWidget::fpsFigure()
{
    auto w = shownWidget();
    QVERIFY(w);
    qint64 now = 1'700'000'000'000;
    // The test drives time itself, in milliseconds, so the figures do not depend on how fast the
    // machine runs.
    w->setClock([&now] { return now; });
    FramePtr f = solidFrame(AV_PIX_FMT_RGB24, 8, 8, {1});
    QVERIFY(w->updateFrame(f.get()));
    // The first update only records the time.
    QVERIFY(QMetaObject::invokeMethod(w.get(), "updateFPS"));
    QCOMPARE(w->displayFps(), 0.0);
    for (int i = 0; i < 12; ++i)
        QVERIFY(w->updateFrame(f.get()));
    now += 400;
    QVERIFY(QMetaObject::invokeMethod(w.get(), "updateFPS"));
    // 12 frames in 0.4 seconds give 30. The frame sent before the first update must not count, as
    // 13 frames would give 32.5.
    QCOMPARE(w->displayFps(), 30.0);
    // The count starts again; no time passing keeps the figure.
    QVERIFY(w->updateFrame(f.get()));
    QVERIFY(QMetaObject::invokeMethod(w.get(), "updateFPS"));
    QCOMPARE(w->displayFps(), 30.0);
    now += 1000;
    QVERIFY(QMetaObject::invokeMethod(w.get(), "updateFPS"));
    // The frame sent before the update with no time passing is gone from the count too; had it
    // been kept, one frame in 1000 ms would give 1.0.
    QCOMPARE(w->displayFps(), 0.0);
}

void tst_RecorderVideoWidget::clicks()
{
    auto w = shownWidget();
    QVERIFY(w);
    // The spies must exist before the mouse events are sent, as they record only what is emitted
    // after their construction. Argument 0 of each signal is the position in widget coordinates.
    QSignalSpy clicked(w.get(), &RecorderVideoWidget::clicked);
    QSignalSpy doubleClicked(w.get(), &RecorderVideoWidget::doubleClicked);
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).toPoint(), QPoint(30, 40));
    QTest::mouseDClick(w.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    QCOMPARE(doubleClicked.count(), 1);
    QCOMPARE(doubleClicked.at(0).at(0).toPoint(), QPoint(50, 60));
}

#include "tests/recorder/RecorderUiTestMain.h"
LC_RECORDER_UI_TEST_MAIN(tst_RecorderVideoWidget)
#include "tst_RecorderVideoWidget.moc"
