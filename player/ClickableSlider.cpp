/*
 * Brings mouse and keyboard moves of the slider together in one signal. A left press on the groove
 * is turned into a value here and is not passed to QSlider, so no drag starts from it. Other
 * presses go to QSlider, and a drag is reported through sliderReleased. A setValue() from the
 * program does not emit onClick.
 */
#include "player/ClickableSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

ClickableSlider::ClickableSlider(QWidget *parent)
    : ClickableSlider(Qt::Horizontal, parent)
{
}

ClickableSlider::ClickableSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
    // Fires when the handle is let go, so a drag reports its final value once.
    connect(this, &QSlider::sliderReleased, this, [this] { emit onClick(value()); });
}

int ClickableSlider::valueAt(const QPoint &pos) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (orientation() == Qt::Horizontal) {
        // The handle's middle should land on the click, so it can travel the groove less one
        // handle. With a groove of 210 at 0 and a handle of 10, a click at 105 is position 100 of
        // 200: half the range.
        const int span = groove.width() - handle.width();
        return QStyle::sliderValueFromPosition(minimum(), maximum(), pos.x() - groove.x() - handle.width() / 2,
                                               span, opt.upsideDown);
    }
    const int span = groove.height() - handle.height();
    return QStyle::sliderValueFromPosition(minimum(), maximum(), pos.y() - groove.y() - handle.height() / 2, span,
                                           opt.upsideDown);
}

void ClickableSlider::mousePressEvent(QMouseEvent *event)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // On the handle the ordinary drag begins; its release reports the value.
    if (event->button() != Qt::LeftButton || handle.contains(event->pos())) {
        QSlider::mousePressEvent(event);
        return;
    }
    const int v = valueAt(event->pos());
    setValue(v);
    event->accept();
    emit onClick(v);
}

void ClickableSlider::keyPressEvent(QKeyEvent *event)
{
    const int before = value();
    QSlider::keyPressEvent(event);
    // A key that moves nothing, such as a step up at the maximum, reports nothing.
    if (value() != before)
        emit onClick(value());
}
