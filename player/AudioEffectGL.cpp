#include "player/AudioEffectGL.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>

AudioEffectGL::AudioEffectGL(QWidget *parent)
    : QOpenGLWidget(parent)
{
    // Its own top-level window even with a parent.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::Window | Qt::WindowStaysOnTopHint);
    setMinimumSize(480, 280);
    setWindowTitle(QStringLiteral("Audio visualization"));
    setAutoFillBackground(true);
}

AudioEffectGL::~AudioEffectGL() = default;

void AudioEffectGL::setAudioData(const AudioData &data)
{
    m_data = data;
    repaint();
}

void AudioEffectGL::paintEvent(QPaintEvent *event)
{
    // QOpenGLWidget renders into its framebuffer through paintGL, also for
    // grabs, so the painting itself lives there.
    QOpenGLWidget::paintEvent(event);
}

void AudioEffectGL::paintGL()
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_helper.paint(&painter, rect(), m_data);
    painter.end();
}

void AudioEffectGL::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

void AudioEffectGL::closeEvent(QCloseEvent *event)
{
    hide();
    emit hiden(false);
    event->accept();
}
