#pragma once

#include "player/VideoFrame.h"

#include <QImage>
#include <QMutex>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRect>
#include <QString>

#include <atomic>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

class QOpenGLShaderProgram;
class QTimer;

// Shows decoded video: converts each frame into one RGBA picture in memory
// and draws it through a small shader program with optional effects,
// letterboxed by default. Without a picture it shows a slowly turning tip.
//
// Threads: Render, convertFromAVFrame, updateFrame, clearFrame and
// setFrameSize may be called from any thread; they touch only the picture
// fields, under m_lock. GL work, the effect settings and the tip run on the
// GUI thread. paintGL holds m_lock for the whole paint.
class OpenGLVideoWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit OpenGLVideoWidget(QWidget *parent = nullptr);
    ~OpenGLVideoWidget() override;

    bool keepAspectRatio() const { return m_keepAspectRatio; }
    QString noVideoTip() const;
    bool hasPicture() const;
    QSize frameSize() const;
    // A copy of the converted picture (RGBA8888); null without one.
    QImage picture() const;

    // Where a w x h picture is drawn in a widget of the given size.
    static QRect viewportFor(const QSize &widget, const QSize &picture, bool keepAspectRatio);

public slots:
    // Takes ownership of frame and frees it on every path.
    bool Render(AVFrame *frame);
    bool convertFromAVFrame(AVFrame *frame);
    void updateFrame(const VideoFrame &frame);
    void clearFrame();
    bool setFrameSize(int width, int height);
    void setKeepAspectRatio(bool keep);
    void setGray(bool on);
    void setThreshold(bool on, float value = 0.5f);
    void setBlur(bool on, float radius = 1.0f);
    void setReverse(bool on);
    void setColorReduce(bool on, int level = 8);
    void setGamma(bool on, float gamma = 1.0f);
    void setContrastBright(bool on, float contrast = 1.0f, float brightness = 0.0f);
    void setMirror(bool on);
    void setNoVideoTip(const QString &tip);
    void showEndTip(const QString &tip);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    bool allocateBuffer(int width, int height);  // m_lock held
    void buildTipTexture();                       // context current
    void drawTip();                               // context current
    void requestRepaint();

    // Picture: any thread, under m_lock.
    mutable QMutex m_lock;
    std::unique_ptr<uint8_t[]> m_buffer;
    int m_width = 0;
    int m_height = 0;
    bool m_hasPicture = false;
    QString m_tipText;

    // GUI thread only.
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    GLuint m_videoTexture = 0;
    // Written on the GUI thread, read by Render on whichever thread calls it.
    std::atomic<bool> m_glReady{false};
    bool m_keepAspectRatio = true;
    bool m_gray = false;
    bool m_threshold = false;
    float m_thresholdValue = 0.5f;
    bool m_blur = false;
    float m_blurRadius = 1.0f;
    bool m_reverse = false;
    bool m_colorReduce = false;
    int m_colorReduceLevel = 0;
    bool m_gamma = false;
    float m_gammaValue = 1.0f;
    bool m_contrastBright = false;
    float m_contrast = 1.0f;
    float m_brightness = 0.0f;
    bool m_mirror = false;
    QImage m_tipImage;
    GLuint m_tipTexture = 0;
    float m_tipAngle = 0;
    QTimer *m_tipTimer = nullptr;
};
