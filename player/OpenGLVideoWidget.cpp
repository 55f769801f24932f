/*
 * Shows video frames, or a turning text when there is no picture. Frames come in from any thread,
 * are converted to tightly packed RGBA in m_buffer under m_lock, and a repaint is scheduled;
 * paintGL then uploads the buffer as a texture on the GUI thread and draws it through the effect
 * shader. All GL work stays on the GUI thread with the context current, so feeding a frame needs
 * no context. The tip has its own texture, built on demand, and is drawn with fixed-function
 * calls. Effect settings are plain fields without a lock and belong to the GUI thread.
 */
#include "player/OpenGLVideoWidget.h"

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QVector2D>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Corners in triangle strip order: bottom left, bottom right, top left, top right. kTexCoords must
// keep the same order.
const GLfloat kVertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
// The buffer's first row shows at the top.
const GLfloat kTexCoords[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// GLSL without a version line: the context is a compatibility one, which the
// tip's fixed-function drawing needs as well.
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

// GLSL 1.10 has no textureSize(), so the picture size comes as a uniform.
const char *const kFragmentShader = R"(
varying vec2 textureOut;
uniform sampler2D texture;
uniform bool uGray;
uniform bool uThreshold;
uniform bool uBlur;
uniform bool uReverse;
uniform bool uColorReduce;
uniform bool uGamma;
uniform bool uContrastBright;
uniform bool uMirror;
uniform float uThresholdValue;
uniform float uBlurRadius;
uniform float uGammaValue;
uniform float uContrast;
uniform float uBrightness;
uniform int uColorReduceLevel;
uniform vec2 uTextureSize;

float luma(vec3 c)
{
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

void main(void)
{
    vec2 uv = textureOut;
    if (uMirror)
        uv.x = 1.0 - uv.x;
    vec4 color = texture2D(texture, uv);
    if (uGray) {
        float l = luma(color.rgb);
        color = vec4(l, l, l, color.a);
    }
    if (uThreshold) {
        float v = luma(color.rgb) > uThresholdValue ? 1.0 : 0.0;
        color = vec4(v, v, v, color.a);
    }
    if (uBlur) {
        vec2 texel = (1.0 / uTextureSize) * uBlurRadius;
        vec4 sum = vec4(0.0);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                sum += texture2D(texture, uv + vec2(float(dx), float(dy)) * texel);
        color = sum / 9.0;
    }
    if (uReverse)
        color.rgb = vec3(1.0) - color.rgb;
    if (uColorReduce) {
        float level = float(uColorReduceLevel);
        color.rgb = floor(color.rgb * level) / level;
    }
    if (uGamma)
        color.rgb = pow(color.rgb, vec3(1.0 / uGammaValue));
    if (uContrastBright)
        color.rgb = color.rgb * uContrast + uBrightness;
    gl_FragColor = color;
}
)";

// Needed because video may carry values outside the nominal range: luma 255 with neutral chroma
// comes to 278 before clamping.
inline uint8_t clamp255(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Limited-range BT.601 in integers.
inline void yuvToRgba(int y, int u, int v, uint8_t *out)
{
    // Factors are scaled by 256 and the offsets folded in: 4768 is 298 * 16, and 52224 is 409 *
    // 128 less 128 for rounding. With u = v = 128, y = 16 gives (0 + 128) >> 8 = 0 and y = 235
    // gives 65390 >> 8 = 255.
    const int c = 298 * y - 4768;
    out[0] = clamp255((c + 409 * v - 52224) >> 8);
    out[1] = clamp255((c - 100 * u - 208 * v + 39552) >> 8);
    out[2] = clamp255((c + 516 * u - 65920) >> 8);
    out[3] = 255;
}

} // namespace

OpenGLVideoWidget::OpenGLVideoWidget(QWidget *parent)
    : QOpenGLWidget(parent)
    , m_tipText(QStringLiteral("视频未开始"))
{
    m_tipTimer = new QTimer(this);
    m_tipTimer->setInterval(30);
    connect(m_tipTimer, &QTimer::timeout, this, [this] {
        // 2 degrees every 30 ms make a full turn in 5.4 s. The angle may reach 360; the next step
        // gives 362, which wraps to 2.
        m_tipAngle += 2;
        if (m_tipAngle > 360)
            m_tipAngle -= 360;
        update();
    });
    m_tipTimer->start();
}

OpenGLVideoWidget::~OpenGLVideoWidget()
{
    m_tipTimer->stop();
    if (m_glReady && isValid()) {
        // Textures and the shader program can be deleted only with their context current, so this
        // comes before the base class takes the context down.
        makeCurrent();
        if (m_videoTexture)
            glDeleteTextures(1, &m_videoTexture);
        if (m_tipTexture)
            glDeleteTextures(1, &m_tipTexture);
        m_program.reset();
        doneCurrent();
    }
    // A worker may still be inside a conversion; the lock waits for it before the buffer goes.
    QMutexLocker lock(&m_lock);
    m_buffer.reset();
    m_width = m_height = 0;
    m_hasPicture = false;
}

QString OpenGLVideoWidget::noVideoTip() const
{
    QMutexLocker lock(&m_lock);
    return m_tipText;
}

bool OpenGLVideoWidget::hasPicture() const
{
    QMutexLocker lock(&m_lock);
    return m_hasPicture;
}

QSize OpenGLVideoWidget::frameSize() const
{
    QMutexLocker lock(&m_lock);
    return QSize(m_width, m_height);
}

// Returns a deep copy without the shader effects, so it stays valid after the lock is released.
// Null when no picture is shown.
QImage OpenGLVideoWidget::picture() const
{
    QMutexLocker lock(&m_lock);
    if (!m_buffer || !m_hasPicture)
        return QImage();
    QImage image(m_width, m_height, QImage::Format_RGBA8888);
    for (int r = 0; r < m_height; ++r)
        std::memcpy(image.scanLine(r), m_buffer.get() + size_t(r) * m_width * 4, size_t(m_width) * 4);
    return image;
}

// Works in the widget's logical pixels. A 1000x500 widget with a 400x400 picture gives a 500x500
// area at x = 250; an 800x800 widget with a 1600x800 picture gives 800x400 at y = 200. Sizes that
// are not positive fall back to the whole widget, which also avoids dividing by zero.
QRect OpenGLVideoWidget::viewportFor(const QSize &widget, const QSize &picture, bool keepAspectRatio)
{
    const int W = widget.width();
    const int H = widget.height();
    if (!keepAspectRatio || picture.width() <= 0 || picture.height() <= 0 || W <= 0 || H <= 0)
        return QRect(0, 0, W, H);
    const double A = double(W) / H;
    const double a = double(picture.width()) / picture.height();
    if (A > a) {
        const int width = int(H * a);
        return QRect((W - width) / 2, 0, width, H);
    }
    const int height = int(W / a);
    return QRect(0, (H - height) / 2, W, height);
}

// Only schedules a paint, so callers may hold m_lock, which paintGL takes later.
void OpenGLVideoWidget::requestRepaint()
{
    // update() belongs to the GUI thread; from a worker it is posted there.
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

// The caller holds m_lock and passes positive sizes, as the height is a divisor below. On failure
// the new size is kept but m_buffer is null, which makes the next frame try again and paintGL show
// the tip.
bool OpenGLVideoWidget::allocateBuffer(int width, int height)
{
    m_buffer.reset();
    m_width = width;
    m_height = height;
    const size_t w = size_t(width);
    const size_t h = size_t(height);
    // Tests w * h * 4 for overflow by dividing, so that the test itself cannot overflow.
    if (w > std::numeric_limits<size_t>::max() / 4 / h)
        return false;
    // Zero-filled, so no leftover memory can show before the first copy.
    m_buffer.reset(new (std::nothrow) uint8_t[w * h * 4]());
    return m_buffer != nullptr;
}

// Takes ownership of the frame and frees it whether or not it could be converted; the caller must
// not touch it afterwards. A null frame only asks for a repaint and counts as success.
bool OpenGLVideoWidget::Render(AVFrame *frame)
{
    if (!frame) {
        requestRepaint();
        return true;
    }
    // Only the GUI thread may make the context current. A worker skips this, as the conversion
    // needs no GL.
    if (!m_glReady && QThread::currentThread() == thread() && isValid()) {
        makeCurrent();
        initializeGL();
        doneCurrent();
    }
    const bool ok = convertFromAVFrame(frame);
    av_frame_free(&frame);
    return ok;
}

bool OpenGLVideoWidget::convertFromAVFrame(AVFrame *frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0])
        return false;
    const int w = frame->width;
    const int h = frame->height;
    // Held for the whole conversion, so paintGL cannot upload a half-written picture.
    QMutexLocker lock(&m_lock);
    if (w != m_width || h != m_height || !m_buffer) {
        if (!allocateBuffer(w, h))
            return false;
    }
    // Also refuses a negative linesize, which FFmpeg uses for pictures stored bottom up; the row
    // arithmetic below expects rows running forwards.
    if (!frame->data[0] || frame->linesize[0] <= 0) {
        qDebug() << "Invalid frame data or linesize";
        return false;
    }
    uint8_t *dst = m_buffer.get();
    const size_t dstStride = size_t(w) * 4;
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P: {
        if (!frame->data[1] || !frame->data[2])
            return false;
        for (int i = 0; i < h; ++i) {
            const uint8_t *y = frame->data[0] + size_t(i) * frame->linesize[0];
            // Each chroma sample serves a 2x2 block: rows 2 and 3 read chroma row 1, and columns 2
            // and 3 read sample 1. linesize may exceed the width because of padding, so rows are
            // found through it.
            const uint8_t *u = frame->data[1] + size_t(i / 2) * frame->linesize[1];
            const uint8_t *v = frame->data[2] + size_t(i / 2) * frame->linesize[2];
            uint8_t *out = dst + size_t(i) * dstStride;
            for (int j = 0; j < w; ++j)
                yuvToRgba(y[j], u[j / 2], v[j / 2], out + size_t(j) * 4);
        }
        break;
    }
    case AV_PIX_FMT_NV12: {
        if (!frame->data[1])
            return false;
        for (int i = 0; i < h; ++i) {
            const uint8_t *y = frame->data[0] + size_t(i) * frame->linesize[0];
            const uint8_t *uv = frame->data[1] + size_t(i / 2) * frame->linesize[1];
            uint8_t *out = dst + size_t(i) * dstStride;
            for (int j = 0; j < w; ++j) {
                // U and V alternate in one plane. Rounding down to an even column finds the pair:
                // columns 4 and 5 both take U from byte 4 and V from byte 5.
                const int k = j & ~1;
                yuvToRgba(y[j], uv[k], uv[k + 1], out + size_t(j) * 4);
            }
        }
        break;
    }
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24: {
        // Both orders end up as RGBA, so the upload in paintGL knows a single layout; the missing
        // alpha is set opaque.
        const bool swap = frame->format == AV_PIX_FMT_BGR24;
        for (int i = 0; i < h; ++i) {
            const uint8_t *src = frame->data[0] + size_t(i) * frame->linesize[0];
            uint8_t *out = dst + size_t(i) * dstStride;
            for (int j = 0; j < w; ++j, src += 3, out += 4) {
                out[0] = swap ? src[2] : src[0];
                out[1] = src[1];
                out[2] = swap ? src[0] : src[2];
                out[3] = 255;
            }
        }
        break;
    }
    case AV_PIX_FMT_RGBA:
        // Already in the target layout, but copied by row because the source rows may be padded
        // while the buffer's are not.
        for (int i = 0; i < h; ++i)
            std::memcpy(dst + size_t(i) * dstStride, frame->data[0] + size_t(i) * frame->linesize[0], dstStride);
        break;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
        for (int i = 0; i < h; ++i) {
            const uint8_t *src = frame->data[0] + size_t(i) * frame->linesize[0];
            uint8_t *out = dst + size_t(i) * dstStride;
            for (int j = 0; j < w; ++j, src += 4, out += 4) {
                out[0] = src[2];
                out[1] = src[1];
                out[2] = src[0];
                out[3] = src[3];
            }
        }
        break;
    default:
        qDebug() << "Unsupported pixel format:" << frame->format;
        return false;
    }
    // Set only after every row is written; the early returns above leave the flag as it was.
    m_hasPicture = true;
    requestRepaint();
    return true;
}

// The data must be RGBA without row padding, width * height * 4 bytes, because it is copied in one
// piece.
void OpenGLVideoWidget::updateFrame(const VideoFrame &frame)
{
    if (!frame.data || frame.width <= 0 || frame.height <= 0)
        return;
    QMutexLocker lock(&m_lock);
    if (frame.width != m_width || frame.height != m_height || !m_buffer) {
        if (!allocateBuffer(frame.width, frame.height))
            return;
    }
    std::memcpy(m_buffer.get(), frame.data, size_t(frame.width) * frame.height * 4);
    m_hasPicture = true;
    requestRepaint();
}

// Only hides the picture: buffer and size stay, so the next frame of the same size needs no new
// allocation and frameSize() still reports the old one.
void OpenGLVideoWidget::clearFrame()
{
    {
        QMutexLocker lock(&m_lock);
        m_hasPicture = false;
    }
    requestRepaint();
}

bool OpenGLVideoWidget::setFrameSize(int width, int height)
{
    QMutexLocker lock(&m_lock);
    // Such sizes must not reach allocateBuffer, which divides by the height.
    if (width <= 0 || height <= 0) {
        m_buffer.reset();
        m_width = width;
        m_height = height;
        return true;
    }
    allocateBuffer(width, height);
    return true;
}

void OpenGLVideoWidget::setKeepAspectRatio(bool keep)
{
    m_keepAspectRatio = keep;
    update();
}

// Like the other effect setters, it returns early when nothing changes, to spare a repaint. The
// stored frame is untouched; the effect applies when it is next drawn, even while playback is
// paused.
void OpenGLVideoWidget::setGray(bool on)
{
    if (m_gray == on)
        return;
    m_gray = on;
    update();
}

// The value is compared with the luma on a scale of 0 to 1: brighter pixels turn white, the rest
// black.
void OpenGLVideoWidget::setThreshold(bool on, float value)
{
    if (m_threshold == on && m_thresholdValue == value)
        return;
    m_threshold = on;
    m_thresholdValue = value;
    update();
}

// The radius is the distance, in picture pixels, between the nine samples averaged around each
// point.
void OpenGLVideoWidget::setBlur(bool on, float radius)
{
    if (m_blur == on && m_blurRadius == radius)
        return;
    m_blur = on;
    m_blurRadius = radius;
    update();
}

void OpenGLVideoWidget::setReverse(bool on)
{
    if (m_reverse == on)
        return;
    m_reverse = on;
    update();
}

// The shader computes floor(c * level) / level, so level must not be 0. With level 4, a channel of
// 0.6 becomes 2 / 4 = 0.5.
void OpenGLVideoWidget::setColorReduce(bool on, int level)
{
    if (m_colorReduce == on && m_colorReduceLevel == level)
        return;
    m_colorReduce = on;
    m_colorReduceLevel = level;
    update();
}

// The exponent is 1 / gamma, so gamma must not be 0; values above 1 brighten the midtones.
void OpenGLVideoWidget::setGamma(bool on, float gamma)
{
    if (m_gamma == on && m_gammaValue == gamma)
        return;
    m_gamma = on;
    m_gammaValue = gamma;
    update();
}

void OpenGLVideoWidget::setContrastBright(bool on, float contrast, float brightness)
{
    if (m_contrastBright == on && m_contrast == contrast && m_brightness == brightness)
        return;
    m_contrastBright = on;
    m_contrast = contrast;
    m_brightness = brightness;
    update();
}

void OpenGLVideoWidget::setMirror(bool on)
{
    if (m_mirror == on)
        return;
    m_mirror = on;
    update();
}

void OpenGLVideoWidget::setNoVideoTip(const QString &tip)
{
    {
        QMutexLocker lock(&m_lock);
        if (tip == m_tipText)
            return;
        m_tipText = tip;
    }
    // Before GL is ready there is nothing to rebuild: initializeGL resets the tip texture to 0 and
    // the first paint that needs it builds it from the current text.
    if (m_glReady && isValid()) {
        makeCurrent();
        buildTipTexture();
        doneCurrent();
    }
    update();
}

// Ends a playback: text, picture flag and buffer change under one lock, so no paint sees the new
// tip with the old picture. Unlike clearFrame it also gives the picture's memory back.
void OpenGLVideoWidget::showEndTip(const QString &tip)
{
    const bool gl = m_glReady && isValid();
    if (gl)
        makeCurrent();
    {
        QMutexLocker lock(&m_lock);
        m_tipText = tip;
        m_hasPicture = false;
        m_buffer.reset();
    }
    if (gl) {
        buildTipTexture();
        doneCurrent();
    } else if (m_tipTexture) {
        // Without a usable context the texture cannot be deleted; forgetting its name makes
        // paintGL build a fresh one with the new text.
        m_tipTexture = 0;
    }
    update();
}

void OpenGLVideoWidget::initializeGL()
{
    initializeOpenGLFunctions();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    m_program.reset(new QOpenGLShaderProgram);
    m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    // Locations must be bound before linking to take effect; paintGL relies on 0 and 1.
    m_program->bindAttributeLocation("vertexIn", 0);
    m_program->bindAttributeLocation("textureIn", 1);
    if (!m_program->link())
        qWarning() << "[OpenGLVideoWidget] shader program failed to link:" << m_program->log();
    if (m_videoTexture)
        glDeleteTextures(1, &m_videoTexture);
    glGenTextures(1, &m_videoTexture);
    glBindTexture(GL_TEXTURE_2D, m_videoTexture);
    // The default minifying filter needs mipmaps, which are not made here; without this the
    // texture would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Blur samples beyond the border then repeat the edge pixel instead of taking the opposite
    // side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A tip texture of an earlier context is gone with it.
    m_tipTexture = 0;
    m_glReady = true;
}

// Both drawing paths set their own viewport again before they draw.
void OpenGLVideoWidget::resizeGL(int w, int h)
{
    glViewport(0, 0, w, h);
}

void OpenGLVideoWidget::paintGL()
{
    // Clears the whole widget to black, which leaves the bars beside a picture that keeps its
    // aspect ratio.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Held until the end of the paint: the buffer must neither change nor be freed during the
    // upload. A worker with a new frame waits meanwhile.
    QMutexLocker lock(&m_lock);
    if (!m_buffer || m_width <= 0 || m_height <= 0 || !m_hasPicture) {
        // Called with m_lock held, so buildTipTexture must not take it itself.
        if (m_tipTexture == 0)
            buildTipTexture();
        drawTip();
        return;
    }
    glBindTexture(GL_TEXTURE_2D, m_videoTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Specifies the texture anew on each paint, so a changed frame size needs no separate
    // handling.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_width, m_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_buffer.get());

    m_program->bind();
    m_program->setUniformValue("texture", 0);
    m_program->setUniformValue("uGray", int(m_gray));
    m_program->setUniformValue("uThreshold", int(m_threshold));
    m_program->setUniformValue("uBlur", int(m_blur));
    m_program->setUniformValue("uReverse", int(m_reverse));
    m_program->setUniformValue("uColorReduce", int(m_colorReduce));
    m_program->setUniformValue("uGamma", int(m_gamma));
    m_program->setUniformValue("uContrastBright", int(m_contrastBright));
    m_program->setUniformValue("uMirror", int(m_mirror));
    m_program->setUniformValue("uThresholdValue", m_thresholdValue);
    m_program->setUniformValue("uBlurRadius", m_blurRadius);
    m_program->setUniformValue("uGammaValue", m_gammaValue);
    m_program->setUniformValue("uContrast", m_contrast);
    m_program->setUniformValue("uBrightness", m_brightness);
    m_program->setUniformValue("uColorReduceLevel", m_colorReduceLevel);
    m_program->setUniformValue("uTextureSize", QVector2D(m_width, m_height));

    m_program->enableAttributeArray(0);
    m_program->enableAttributeArray(1);
    // The arrays are read from client memory when glDrawArrays runs, so no vertex buffer may be
    // bound here.
    m_program->setAttributeArray(0, GL_FLOAT, kVertices, 2);
    m_program->setAttributeArray(1, GL_FLOAT, kTexCoords, 2);

    const qreal dpr = devicePixelRatioF();
    const QRect vp = viewportFor(size(), QSize(m_width, m_height), m_keepAspectRatio);
    // GL counts device pixels: at a ratio of 2, an x of 250 becomes 500.
    glViewport(int(vp.x() * dpr), int(vp.y() * dpr), int(vp.width() * dpr), int(vp.height() * dpr));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    m_program->disableAttributeArray(0);
    m_program->disableAttributeArray(1);
    m_program->release();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void OpenGLVideoWidget::buildTipTexture()
{
    // Context current; m_tipText is read under the lock by the callers that
    // hold it, or here on the GUI thread, the only writer besides them.
    QFont font;
    font.setPointSize(48);
    font.setWeight(75);
    const QFontMetrics metrics(font);
    const QString text = m_tipText;
    // The extra 40 leaves a margin of 20 pixels on each side of the text.
    QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() + 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
    }
    // Kept because drawTip takes the quad's proportions from the image's size.
    m_tipImage = image;
    if (m_tipTexture)
        glDeleteTextures(1, &m_tipTexture);
    glGenTextures(1, &m_tipTexture);
    glBindTexture(GL_TEXTURE_2D, m_tipTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A 32-bit ARGB pixel lies in memory as B, G, R, A on a little-endian machine, hence GL_BGRA.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width(), image.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 image.constBits());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void OpenGLVideoWidget::drawTip()
{
    // Fixed-function drawing: only a compatibility context has it. Elsewhere
    // the widget stays black rather than failing.
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    auto *gl = ctx ? ctx->versionFunctions<QOpenGLFunctions_2_0>() : nullptr;
    if (!gl || !gl->initializeOpenGLFunctions() || m_tipImage.isNull())
        return;
    // At least 1, as both are divisors below.
    const int W = std::max(1, width());
    const int H = std::max(1, height());
    const qreal dpr = devicePixelRatioF();
    gl->glViewport(0, 0, int(W * dpr), int(H * dpr));
    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Fixed-function drawing works only with no shader program bound.
    gl->glUseProgram(0);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glEnable(GL_TEXTURE_2D);
    gl->glBindTexture(GL_TEXTURE_2D, m_tipTexture);
    gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    const double aspect = double(W) / H;
    // The depth range of -10 to 10 leaves room for the quad's sides, which swing towards and away
    // from the viewer as it turns.
    gl->glOrtho(-aspect, aspect, -1.0, 1.0, -10.0, 10.0);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    gl->glRotatef(m_tipAngle, 0.0f, 1.0f, 0.0f);
    const float a = float(m_tipImage.width()) / W;
    const float b = float(m_tipImage.height()) / H;
    gl->glBegin(GL_QUADS);
    // The image's first row is its top, so texture coordinate 1 belongs to the lower edge. The
    // transparent pixels are premultiplied, hence black like the cleared background.
    gl->glTexCoord2f(0.0f, 1.0f);
    gl->glVertex2f(-a, -b);
    gl->glTexCoord2f(1.0f, 1.0f);
    gl->glVertex2f(a, -b);
    gl->glTexCoord2f(1.0f, 0.0f);
    gl->glVertex2f(a, b);
    gl->glTexCoord2f(0.0f, 0.0f);
    gl->glVertex2f(-a, b);
    gl->glEnd();
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glDisable(GL_TEXTURE_2D);
    // The picture path sets no depth state of its own, so the test must not stay on.
    gl->glDisable(GL_DEPTH_TEST);
    // Leave the matrices as Qt's own painting expects them.
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
}
