#pragma once

#include <QMutex>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QRect>

#include <atomic>
#include <functional>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

class QOpenGLShaderProgram;
class QTimer;

// The recorder's preview: keeps a copy of the last preview frame in a buffer
// of its own and draws it with OpenGL, letterboxed to keep its aspect ratio.
// YUV420P frames go up as three planes and are converted by a shader
// (BT.601, limited range); RGB24 and the packed 32-bit RGB formats go up as
// one texture. Other formats are buffered but not drawn (the view stays
// black). Counts accepted frames per second; reports clicks.
//
// Threads: updateFrame, clearFrame and the buffer operations may run on any
// thread; the frame buffer and m_hasFrame are guarded by m_frameMutex, and
// repaints are posted to the GUI thread. GL work, the fps counter and the
// mouse run on the GUI thread; paintGL holds m_frameMutex while it uploads.
class RecorderVideoWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    // Wall-clock milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    explicit RecorderVideoWidget(QWidget *parent = nullptr);
    ~RecorderVideoWidget() override;

    // Copies the frame's pixels (the caller keeps the frame). False for a null
    // or empty frame, before the GL side is ready, or when the buffer cannot
    // be made.
    bool updateFrame(const AVFrame *frame);
    // Stops drawing the buffered picture (the buffer is kept).
    void clearFrame();

    // (Re)makes the buffer for width x height (1..8192 each) in the given
    // format; false keeps the old buffer.
    bool allocateFrameBuffer(int width, int height, int format);
    // Row copy of the frame into the buffer; the buffer must fit the frame.
    bool copyFrameData(const AVFrame *frame);
    void releaseFrameBuffer();

    // What the buffer holds, read under the lock.
    bool hasFrame() const;
    int frameWidth() const;
    int frameHeight() const;
    int frameFormat() const;
    int frameLinesize(int plane) const;
    bool framePlanePresent(int plane) const;
    // A copy of the buffered bytes of one plane (empty without it).
    QByteArray framePlane(int plane) const;

    bool isInitialized() const { return m_initialized; }
    double displayFps() const { return m_displayFps; }
    bool showFps() const { return m_showFps; }
    void setShowFps(bool show);
    // The time source of the fps counter; tests pass their own.
    void setClock(Clock clock);

    // Where a picture of the given size is drawn in a view of the given size:
    // the largest rectangle of the picture's shape, centred.
    static QRect displayRect(const QSize &view, const QSize &picture);

signals:
    void clicked(QPoint position);
    void doubleClicked(QPoint position);

private slots:
    void updateFPS();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    struct AvFree
    {
        void operator()(uint8_t *p) const { av_free(p); }
    };
    using PlanePtr = std::unique_ptr<uint8_t, AvFree>;

    bool allocateLocked(int width, int height, int format);  // m_frameMutex held
    void releaseLocked();                                     // m_frameMutex held
    bool copyLocked(const AVFrame *frame);                    // m_frameMutex held
    void requestRepaint();
    void releaseGl();
    void uploadPlane(int texture, int plane, int width, int height, unsigned format);  // m_frameMutex held
    void drawFpsOverlay();

    // Frame buffer: any thread, under m_frameMutex.
    mutable QMutex m_frameMutex;
    PlanePtr m_frameData[4];
    int m_frameLinesize[4] = {0, 0, 0, 0};
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_frameFormat = -1;
    bool m_hasFrame = false;

    // Set by initializeGL on the GUI thread, read by updateFrame anywhere.
    std::atomic<bool> m_initialized{false};
    // Accepted frames since the last fps update: counted by updateFrame on
    // any thread, taken by updateFPS on the GUI thread.
    std::atomic<int> m_frameCount{0};

    // GUI thread only.
    bool m_showFps = true;
    double m_displayFps = 0.0;
    qint64 m_lastFpsTime = 0;
    Clock m_clock;
    QTimer *m_fpsTimer = nullptr;
    std::unique_ptr<QOpenGLShaderProgram> m_yuvProgram;
    std::unique_ptr<QOpenGLShaderProgram> m_rgbProgram;
    unsigned m_textures[3] = {0, 0, 0};
};
