/*
 * Shows video frames in an OpenGL widget by keeping one private copy of the latest frame and
 * drawing it as textured quads. updateFrame validates a frame, makes the buffer match its size and
 * format, copies the pixels and, on alternate frames, queues a repaint; paintGL then uploads the
 * copy and lets a shader turn it into RGB. m_frameMutex guards the buffer and its description, and
 * the methods ending in Locked expect it to be held already. Frames are refused until initializeGL
 * has built both shader programs. A one-second timer turns the count of accepted frames into the
 * rate shown by the overlay.
 */
#include "recorder/RecorderVideoWidget.h"

#include <QDateTime>
#include <QDebug>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <exception>
#include <new>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Upper bound for each side of a frame, checked in allocateLocked. framePlane multiplies line size
// by rows in int and relies on it.
constexpr int kMaxDimension = 8192;

// Corners in triangle-strip order: bottom left, bottom right, top left, top right. kTexCoords
// lists its points in the same order, so the two arrays must be changed together.
const GLfloat kVertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
// The buffer's first row is the picture's top.
const GLfloat kTexCoords[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// No version line: the context is a compatibility one (GLSL 1.10 and up).
const char *const kVertexShader = R"(
attribute vec2 vertexIn;
attribute vec2 textureIn;
varying vec2 textureOut;
void main(void)
{
    gl_Position = vec4(vertexIn, 0.0, 1.0);
    textureOut = textureIn;
}
)";

// BT.601, limited range: what the recorder's scaler produces.
const char *const kYuvShader = R"(
varying vec2 textureOut;
uniform sampler2D texY;
uniform sampler2D texU;
uniform sampler2D texV;
void main(void)
{
    float y = 1.164383 * (texture2D(texY, textureOut).r - 0.0627451);
    float u = texture2D(texU, textureOut).r - 0.5;
    float v = texture2D(texV, textureOut).r - 0.5;
    gl_FragColor = vec4(y + 1.596027 * v, y - 0.391762 * u - 0.812968 * v, y + 2.017232 * u, 1.0);
}
)";

// Packed RGB: the matrix picks red, green and blue out of the texel's bytes.
const char *const kRgbShader = R"(
varying vec2 textureOut;
uniform sampler2D texRgb;
uniform mat4 swizzle;
void main(void)
{
    gl_FragColor = vec4((swizzle * texture2D(texRgb, textureOut)).rgb, 1.0);
}
)";

// Byte offsets of red, green and blue in one pixel of a packed 8-bit RGB
// format of `bytes` bytes per pixel; false for anything else.
bool packedRgbOffsets(int format, int bytes, int offsets[3])
{
    // The descriptor lists the components as red, green, blue whatever their order in memory, so
    // BGRA gives offsets 2, 1, 0 and RGB24 gives 0, 1, 2. A step other than `bytes` is refused:
    // BGR24 steps by 3 but bytesPerPixel says 4. Use the offsets only after true, since a late
    // mismatch leaves some already written.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_RGB) || (desc->flags & (AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL))
        || desc->nb_components < 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (desc->comp[i].plane != 0 || desc->comp[i].step != bytes || desc->comp[i].depth != 8
            || desc->comp[i].shift != 0)
            return false;
        offsets[i] = desc->comp[i].offset;
    }
    return true;
}

// Everything but RGB24 counts as four bytes, so a buffer is made for formats that cannot be drawn
// too; packedRgbOffsets sorts those out at paint time.
int bytesPerPixel(int format)
{
    return format == AV_PIX_FMT_RGB24 ? 3 : 4;
}

} // namespace

// The timer runs even while the overlay is hidden, so the frame count is emptied each second and a
// rate is at hand when the overlay is switched on.
RecorderVideoWidget::RecorderVideoWidget(QWidget *parent)
    : QOpenGLWidget(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setMinimumSize(160, 90);
    m_fpsTimer = new QTimer(this);
    m_fpsTimer->setInterval(1000);
    connect(m_fpsTimer, &QTimer::timeout, this, &RecorderVideoWidget::updateFPS);
    m_fpsTimer->start();
}

RecorderVideoWidget::~RecorderVideoWidget()
{
    // The GL objects have to go here, while the base widget and its context still exist; the
    // members' own destructors would run without the context being current.
    releaseGl();
    QMutexLocker lock(&m_frameMutex);
    releaseLocked();
}

void RecorderVideoWidget::releaseGl()
{
    // Without a finished initializeGL or a valid context there is nothing to make current.
    // Clearing the flag at the end turns a second call into a no-op.
    if (!m_initialized || !isValid())
        return;
    makeCurrent();
    glDeleteTextures(3, m_textures);
    m_yuvProgram.reset();
    m_rgbProgram.reset();
    doneCurrent();
    m_initialized = false;
}

bool RecorderVideoWidget::hasFrame() const
{
    QMutexLocker lock(&m_frameMutex);
    return m_hasFrame;
}

// Each getter locks for its own value only, so a width and a height read by two calls may belong
// to different frames if one arrives in between.
int RecorderVideoWidget::frameWidth() const
{
    QMutexLocker lock(&m_frameMutex);
    return m_frameWidth;
}

int RecorderVideoWidget::frameHeight() const
{
    QMutexLocker lock(&m_frameMutex);
    return m_frameHeight;
}

int RecorderVideoWidget::frameFormat() const
{
    QMutexLocker lock(&m_frameMutex);
    return m_frameFormat;
}

int RecorderVideoWidget::frameLinesize(int plane) const
{
    QMutexLocker lock(&m_frameMutex);
    return plane >= 0 && plane < 4 ? m_frameLinesize[plane] : 0;
}

bool RecorderVideoWidget::framePlanePresent(int plane) const
{
    QMutexLocker lock(&m_frameMutex);
    return plane >= 0 && plane < 4 && m_frameData[plane];
}

// Returns a deep copy, which stays valid after the buffer is replaced. Chroma planes have half the
// rows: for 640x480 YUV420P, plane 1 gives 320 x 240 = 76800 bytes. An absent plane or an index
// outside 0 to 3 gives an empty array.
QByteArray RecorderVideoWidget::framePlane(int plane) const
{
    QMutexLocker lock(&m_frameMutex);
    if (plane < 0 || plane >= 4 || !m_frameData[plane])
        return QByteArray();
    int rows = m_frameHeight;
    if (m_frameFormat == AV_PIX_FMT_YUV420P && plane > 0)
        rows = m_frameHeight / 2;
    return QByteArray(reinterpret_cast<const char *>(m_frameData[plane].get()), m_frameLinesize[plane] * rows);
}

void RecorderVideoWidget::setShowFps(bool show)
{
    m_showFps = show;
    update();
}

// The clock must count in milliseconds, as updateFPS divides by the difference of two readings.
void RecorderVideoWidget::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

// Largest centred rectangle with the picture's aspect ratio. A 1920x1080 picture in an 800x600
// view scales to 800x450 and lands at (0, 75), leaving 75 rows of black above and below. Without a
// usable picture size the whole view is returned.
QRect RecorderVideoWidget::displayRect(const QSize &view, const QSize &picture)
{
    if (picture.width() <= 0 || picture.height() <= 0 || view.isEmpty())
        return QRect(QPoint(0, 0), view);
    const QSize fitted = picture.scaled(view, Qt::KeepAspectRatio);
    return QRect((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2, fitted.width(),
                 fitted.height());
}

void RecorderVideoWidget::requestRepaint()
{
    // Posted even on the GUI thread: the caller may hold m_frameMutex, which
    // a direct repaint would take again.
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

// The pixels are copied before this returns, so the caller keeps its frame and may reuse it. False
// means that the frame was not taken.
bool RecorderVideoWidget::updateFrame(const AVFrame *frame)
{
    if (!frame || !m_initialized) {
        qDebug() << "RecorderVideoWidget::updateFrame failed: frame=" << static_cast<const void *>(frame)
                 << ", initialized=" << bool(m_initialized);
        return false;
    }
    if (frame->width <= 0 || frame->height <= 0 || !frame->data[0]) {
        qWarning() << "Invalid frame data received, skipping: width=" << frame->width << ", height=" << frame->height
                   << ", data[0]=" << static_cast<const void *>(frame->data[0]);
        return false;
    }
    qDebug() << "RecorderVideoWidget::updateFrame: width=" << frame->width << ", height=" << frame->height
             << ", format=" << frame->format;

    // Held over both the reallocation and the copy, so paintGL cannot upload a buffer that is only
    // partly filled.
    QMutexLocker lock(&m_frameMutex);
    try {
        if (frame->width != m_frameWidth || frame->height != m_frameHeight || frame->format != m_frameFormat) {
            // If memory runs out, allocateLocked leaves the size at 0x0, so the next frame differs
            // from it and the allocation is tried again.
            if (!allocateLocked(frame->width, frame->height, frame->format)) {
                qWarning() << "Failed to allocate frame buffer";
                return false;
            }
            qDebug() << "Frame buffer reallocated:" << frame->width << "x" << frame->height;
        }
        if (!copyLocked(frame)) {
            qWarning() << "Failed to copy frame data";
            return false;
        }
        m_hasFrame = true;
        // Every second accepted frame repaints: at the 33 ms preview tick
        // that is about 15 repaints a second.
        if ((m_frameCount.fetch_add(1) + 1) % 2 == 0)
            requestRepaint();
        return true;
    } catch (const std::exception &e) {
        qWarning() << "Exception in updateFrame:" << e.what();
    } catch (...) {
        qWarning() << "Unknown exception in updateFrame";
    }
    return false;
}

bool RecorderVideoWidget::allocateFrameBuffer(int width, int height, int format)
{
    QMutexLocker lock(&m_frameMutex);
    return allocateLocked(width, height, format);
}

bool RecorderVideoWidget::allocateLocked(int width, int height, int format)
{
    // Checked before anything is released: a refused size leaves the previous buffer and its
    // description as they were.
    if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension) {
        qWarning() << "Invalid frame dimensions:" << width << "x" << height;
        return false;
    }
    try {
        releaseLocked();
        m_frameWidth = width;
        m_frameHeight = height;
        m_frameFormat = format;
        // Sizes stay far below INT_MAX: 4 x 8192 x 8192 bytes at most.
        const size_t pixels = size_t(width) * size_t(height);
        // Halving rounds down, and the chroma planes still fit for odd sizes: 5x3 has 15 pixels,
        // so 15 / 4 = 3 bytes are allocated, while one row of 5 / 2 = 2 bytes is used.
        if (format == AV_PIX_FMT_YUV420P) {
            m_frameLinesize[0] = width;
            m_frameLinesize[1] = m_frameLinesize[2] = width / 2;
            m_frameData[0].reset(static_cast<uint8_t *>(av_malloc(pixels)));
            m_frameData[1].reset(static_cast<uint8_t *>(av_malloc(pixels / 4)));
            m_frameData[2].reset(static_cast<uint8_t *>(av_malloc(pixels / 4)));
            if (m_frameData[0] && m_frameData[1] && m_frameData[2]) {
                qDebug() << "Allocated YUV420P buffer:" << width << "x" << height << "Y:" << pixels
                         << "U/V:" << pixels / 4;
                return true;
            }
            qWarning() << "Failed to allocate YUV420P frame buffer";
            releaseLocked();
            return false;
        }
        const int bpp = bytesPerPixel(format);
        m_frameLinesize[0] = bpp * width;
        const size_t bytes = size_t(m_frameLinesize[0]) * size_t(height);
        m_frameData[0].reset(static_cast<uint8_t *>(av_malloc(bytes)));
        if (m_frameData[0]) {
            qDebug() << "Allocated RGB buffer:" << width << "x" << height << "size:" << bytes;
            return true;
        }
        qWarning() << "Failed to allocate RGB frame buffer";
        releaseLocked();
        return false;
    } catch (const std::exception &e) {
        qWarning() << "Exception in allocateFrameBuffer:" << e.what();
    } catch (...) {
        qWarning() << "Unknown exception in allocateFrameBuffer";
    }
    releaseLocked();
    return false;
}

bool RecorderVideoWidget::copyFrameData(const AVFrame *frame)
{
    QMutexLocker lock(&m_frameMutex);
    return copyLocked(frame);
}

namespace {

// Copies `rows` rows of at most `rowBytes` bytes; a source stepping upwards
// (negative line size) is read as it steps.
void copyRows(uint8_t *dst, int dstStride, const uint8_t *src, int srcStride, int rowBytes, int rows)
{
    // Copying the shorter of the two row lengths drops the source's padding and never reads beyond
    // a short source row. A 1920-byte row stored with a line size of 1984 is copied as 1920 bytes,
    // and the next read starts 1984 further on.
    const int srcRow = srcStride < 0 ? -srcStride : srcStride;
    const size_t n = size_t(qMin(rowBytes, srcRow));
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + ptrdiff_t(r) * dstStride, src + ptrdiff_t(r) * srcStride, n);
}

} // namespace

bool RecorderVideoWidget::copyLocked(const AVFrame *frame)
{
    if (!frame || !frame->data[0] || !m_frameData[0])
        return false;
    // The buffer was made for this frame's size and format; a frame that does
    // not fit it would be read or written past its end.
    if (frame->width != m_frameWidth || frame->height != m_frameHeight || frame->format != m_frameFormat)
        return false;
    copyRows(m_frameData[0].get(), m_frameLinesize[0], frame->data[0], frame->linesize[0], m_frameLinesize[0],
             m_frameHeight);
    if (m_frameFormat == AV_PIX_FMT_YUV420P) {
        for (int p = 1; p <= 2; ++p) {
            if (m_frameData[p] && frame->data[p])
                copyRows(m_frameData[p].get(), m_frameLinesize[p], frame->data[p], frame->linesize[p],
                         m_frameWidth / 2, m_frameHeight / 2);
        }
    }
    return true;
}

void RecorderVideoWidget::releaseFrameBuffer()
{
    QMutexLocker lock(&m_frameMutex);
    releaseLocked();
}

// Leaves m_hasFrame alone, which is why paintGL also tests the buffer pointer. The zero width
// makes the next valid frame allocate again.
void RecorderVideoWidget::releaseLocked()
{
    for (int p = 0; p < 4; ++p) {
        m_frameData[p].reset();
        m_frameLinesize[p] = 0;
    }
    m_frameWidth = m_frameHeight = 0;
    m_frameFormat = -1;
}

// Only the flag is dropped; the buffer stays, so a following frame of the same size and format
// needs no allocation.
void RecorderVideoWidget::clearFrame()
{
    QMutexLocker lock(&m_frameMutex);
    m_hasFrame = false;
    requestRepaint();
}

void RecorderVideoWidget::updateFPS()
{
    const qint64 now = m_clock();
    // Reading and zeroing in one atomic step loses no frame that arrives meanwhile. Accepted
    // frames are counted, not repaints: 30 frames over 1200 ms give 25.0. Without an earlier
    // reading, or if the clock has not advanced, the old rate stays.
    const int frames = m_frameCount.exchange(0);
    if (m_lastFpsTime > 0 && now - m_lastFpsTime > 0)
        m_displayFps = frames * 1000.0 / double(now - m_lastFpsTime);
    m_lastFpsTime = now;
    if (m_showFps)
        update();
}

void RecorderVideoWidget::initializeGL()
{
    initializeOpenGLFunctions();
    auto build = [](const char *fragment) {
        auto program = std::make_unique<QOpenGLShaderProgram>();
        program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
        program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment);
        // Attribute locations take effect at linking, so they are bound before it; paintGL feeds
        // positions to 0 and texture coordinates to 1.
        program->bindAttributeLocation("vertexIn", 0);
        program->bindAttributeLocation("textureIn", 1);
        if (!program->link()) {
            qWarning() << "RecorderVideoWidget: shader program failed to link:" << program->log();
            program.reset();
        }
        return program;
    };
    m_yuvProgram = build(kYuvShader);
    m_rgbProgram = build(kRgbShader);
    // A widget moved to another window gets a new context: the old names
    // went with the old one.
    glGenTextures(3, m_textures);
    // The default minifying filter needs mipmaps, and none are uploaded here. Clamping keeps the
    // filter from blending in the opposite edge at the picture's border.
    for (GLuint texture : m_textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Both programs are required, which is why paintGL can use either without a null test.
    m_initialized = m_yuvProgram && m_rgbProgram;
}

void RecorderVideoWidget::resizeGL(int w, int h)
{
    glViewport(0, 0, w, h);
}

// Needs the context current, m_frameMutex held and an unpack alignment of 1. No row length is
// passed, so rows must lie without gaps, as allocateLocked lays them out. GL has read the pixels
// by the time glTexImage2D returns.
void RecorderVideoWidget::uploadPlane(int texture, int plane, int width, int height, unsigned format)
{
    glActiveTexture(GL_TEXTURE0 + texture);
    glBindTexture(GL_TEXTURE_2D, m_textures[texture]);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE,
                 m_frameData[plane].get());
}

void RecorderVideoWidget::paintGL()
{
    // QPainter's overlay of the last paint may have left these on.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    // GL works in device pixels: a widget 400 wide at a ratio of 1.5 has a view 600 wide.
    const qreal dpr = devicePixelRatioF();
    const QSize view(int(width() * dpr), int(height() * dpr));
    glViewport(0, 0, view.width(), view.height());
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!m_initialized)
        return;

    bool drew = false;
    {
        QMutexLocker lock(&m_frameMutex);
        QOpenGLShaderProgram *program = nullptr;
        // With the default alignment of 4, GL would expect rows of 321 bytes to start 324 bytes
        // apart and the picture would shear.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (m_hasFrame && m_frameData[0]) {
            int offsets[3] = {0, 1, 2};
            if (m_frameFormat == AV_PIX_FMT_YUV420P) {
                uploadPlane(0, 0, m_frameWidth, m_frameHeight, GL_LUMINANCE);
                uploadPlane(1, 1, m_frameWidth / 2, m_frameHeight / 2, GL_LUMINANCE);
                uploadPlane(2, 2, m_frameWidth / 2, m_frameHeight / 2, GL_LUMINANCE);
                program = m_yuvProgram.get();
                program->bind();
                program->setUniformValue("texY", 0);
                program->setUniformValue("texU", 1);
                program->setUniformValue("texV", 2);
            } else if (packedRgbOffsets(m_frameFormat, bytesPerPixel(m_frameFormat), offsets)) {
                uploadPlane(0, 0, m_frameWidth, m_frameHeight, m_frameFormat == AV_PIX_FMT_RGB24 ? GL_RGB : GL_RGBA);
                // Row i picks the texel component holding colour i: for BGRA, row 0 has its 1 in
                // column 2, so red comes from the third byte.
                QMatrix4x4 swizzle(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
                for (int i = 0; i < 3; ++i)
                    swizzle(i, offsets[i]) = 1.0f;
                program = m_rgbProgram.get();
                program->bind();
                program->setUniformValue("texRgb", 0);
                program->setUniformValue("swizzle", swizzle);
            }
        }
        if (program) {
            const QRect r = displayRect(view, QSize(m_frameWidth, m_frameHeight));
            // GL counts rows from the bottom.
            glViewport(r.x(), view.height() - r.y() - r.height(), r.width(), r.height());
            program->enableAttributeArray(0);
            program->enableAttributeArray(1);
            program->setAttributeArray(0, GL_FLOAT, kVertices, 2);
            program->setAttributeArray(1, GL_FLOAT, kTexCoords, 2);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            program->disableAttributeArray(0);
            program->disableAttributeArray(1);
            program->release();
            // Counting down leaves texture unit 0 active at the end, the GL default.
            for (int t = 2; t >= 0; --t) {
                glActiveTexture(GL_TEXTURE0 + t);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glViewport(0, 0, view.width(), view.height());
            drew = true;
        }
        // Qt's own uploads (the overlay's glyphs) expect the default packing.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    // Drawn after the lock is gone and the viewport and packing are restored, because QPainter
    // issues GL calls of its own. A widget without a picture gets no overlay.
    if (drew && m_showFps)
        drawFpsOverlay();
}

void RecorderVideoWidget::drawFpsOverlay()
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString text = QStringLiteral("FPS: %1").arg(m_displayFps, 0, 'f', 1);
    const QFontMetrics metrics = painter.fontMetrics();
    // Logical pixels, unlike paintGL's view. The extra 8 and 4 leave margins of 4 at the sides and
    // 2 above and below the centred text.
    const QRect box(8, 8, metrics.horizontalAdvance(text) + 8, metrics.height() + 4);
    painter.fillRect(box, QColor(0, 0, 0, 160));
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

// The position is in widget coordinates, so clicks on the black bars are reported too; displayRect
// gives what is needed to map one onto the picture.
void RecorderVideoWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked(event->pos());
    QOpenGLWidget::mousePressEvent(event);
}

// Qt delivers the first press of a double click as an ordinary press, so clicked has already been
// emitted once before doubleClicked.
void RecorderVideoWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked(event->pos());
    QOpenGLWidget::mouseDoubleClickEvent(event);
}
