#include "ui/MaskOverlay.h"

#include <QApplication>
#include <QWidget>

MaskOverlay *MaskOverlay::instance()
{
    static MaskOverlay *overlay = new MaskOverlay(qApp);
    return overlay;
}

MaskOverlay::MaskOverlay(QObject *parent)
    : QObject(parent)
{
}

void MaskOverlay::showMask(QWidget *target, int, int, std::function<void()>)
{
    if (!target)
        target = QApplication::activeWindow();
    if (!target) {
        qWarning() << "No suitable target window found";
        return;
    }
    if (m_masks.value(target))
        return;
    auto *mask = new QWidget(target);
    mask->setObjectName("mask-overlay");
    mask->setStyleSheet("background: rgba(0,0,0,60);");
    mask->setGeometry(target->rect());
    mask->show();
    mask->raise();
    m_masks.insert(target, mask);
    m_lastTarget = target;
}

void MaskOverlay::hideMask(QWidget *target)
{
    if (!target)
        target = m_lastTarget ? m_lastTarget.data() : QApplication::activeWindow();
    if (!target)
        return;
    if (QPointer<QWidget> mask = m_masks.take(target))
        mask->deleteLater();
}
