#include "ui/BubbleTip.h"

#include <QTimer>

BubbleTip *BubbleTip::showTip(QWidget *target, const QString &text, int position, int durationMs,
                              int kind, QWidget *parent)
{
    return new BubbleTip(target, text, position, durationMs, kind, parent);
}

BubbleTip::BubbleTip(QWidget *target, const QString &text, int position, int durationMs, int kind,
                     QWidget *parent)
    : QLabel(parent ? parent : target)
    , m_target(target)
    , m_position(position)
    , m_kind(kind)
{
    setObjectName("bubble-tip");
    setAttribute(Qt::WA_DeleteOnClose);
    // Service texts are shown as they are, never interpreted as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setMargin(8);
    setStyleSheet("background: rgba(0,0,0,180); color: white; border-radius: 4px;");
    adjustSize();
    if (QWidget *host = parentWidget()) {
        const int x = (host->width() - width()) / 2;
        const int y = position == 1 ? host->height() - height() - 16 : 16;
        move(qMax(0, x), qMax(0, y));
    }
    show();
    raise();
    if (durationMs > 0)
        QTimer::singleShot(durationMs, this, &QWidget::close);
}
