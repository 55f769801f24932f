/*
 * Lays a dimming, click-blocking mask with a busy bar over a widget and takes it away again.
 * showMask settles the target, has createMask build the mask, bar and timer as one record keyed by
 * the target's address, then fades the mask in. An explicit call, the timeout and the target's
 * Close event all end in hideMask, which drops the record at once and deletes the mask only after
 * the fade-out. The event filter keeps the mask as large as its target and stays installed between
 * masks.
 */
#include "ui/MaskOverlay.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Used in both directions, so a mask goes on swallowing clicks for this long after hideMask.
constexpr int kFadeMs = 300;

// Installing the new effect deletes the widget's previous one, and with it the animation it owns.
// A fade-out begun 100 ms into a fade-in therefore cancels that fade-in and starts from opacity
// 1.0, not from about 0.33.
void fade(QWidget *widget, qreal from, qreal to, const std::function<void()> &finished = {})
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(kFadeMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // Calling an empty std::function throws, so it is not connected. The widget as context keeps
    // the callback from running once the widget is gone.
    if (finished)
        QObject::connect(animation, &QAbstractAnimation::finished, widget, finished);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

MaskOverlay *MaskOverlay::instance()
{
    // Owned by the application object; recreated if asked for after that
    // object (and with it the overlay) is gone.
    static QPointer<MaskOverlay> overlay;
    if (!overlay)
        overlay = new MaskOverlay(QCoreApplication::instance());
    return overlay;
}

MaskOverlay::MaskOverlay(QObject *parent)
    : QObject(parent)
    , m_maskStyle(QStringLiteral("background-color: rgba(0, 0, 0, 128);"))
    , m_busyBarStyle(QStringLiteral("QProgressBar {   border: 2px solid #555;   border-radius: 5px;   "
                                    "background: rgba(255, 255, 255, 150);}QProgressBar::chunk {   "
                                    "background-color: #05B8CC;   border-radius: 3px;}"))
{
}

MaskOverlay::~MaskOverlay()
{
    // These addresses belong to living widgets, because the destroyed handler set up in createMask
    // removes the others.
    for (QWidget *target : qAsConst(m_watchedTargets))
        target->removeEventFilter(this);
}

void MaskOverlay::showMask(QWidget *target, int timeoutMs, int targetMode, std::function<void()> timeoutAction)
{
    if (!target) {
        switch (targetMode) {
        case 0:
            target = QApplication::activeWindow();
            break;
        case 1: {
            // The type test passes over dialogs, popups and tool tips, which are top-level widgets
            // too.
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget *w : windows) {
                if (w->windowType() == Qt::Window) {
                    target = w;
                    break;
                }
            }
            break;
        }
        case 2:
            target = qobject_cast<QWidget *>(parent());
            break;
        default:
            break;
        }
    }
    if (!target) {
        qWarning() << "No suitable target window found";
        return;
    }
    // A target already masked keeps its first timer and action: showMask(w, 5000) followed by
    // showMask(w) still times out after 5 seconds.
    if (m_masks.contains(target))
        return;

    createMask(target);
    // createMask has just inserted this record, so the lookup finds it instead of adding an empty
    // one with a null mask.
    MaskRecord &record = m_masks[target];
    // Started while the mask is still hidden, so that its first paint is already transparent.
    fade(record.mask, 0.0, 1.0);
    record.mask->show();
    record.mask->raise();
    m_lastTarget = target;

    // Without a timeout the action is not stored, as nothing would call it.
    if (timeoutMs > 0) {
        record.timer->setInterval(timeoutMs);
        record.timer->start();
        record.action = std::move(timeoutAction);
    }
}

void MaskOverlay::createMask(QWidget *target)
{
    if (!target || m_masks.contains(target))
        return;

    MaskRecord record;
    auto *mask = new QWidget(target);
    mask->setObjectName(QStringLiteral("mask-overlay"));
    mask->setStyleSheet(m_maskStyle);
    // A plain QWidget draws its style-sheet background only with this set.
    mask->setAttribute(Qt::WA_StyledBackground, true);
    mask->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    mask->setGeometry(0, 0, target->width(), target->height());

    auto *busyBar = new QProgressBar(mask);
    busyBar->setStyleSheet(m_busyBarStyle);
    // An empty range makes QProgressBar show a moving busy indicator instead of a percentage.
    busyBar->setRange(0, 0);
    busyBar->setFixedSize(200, 20);
    auto *layout = new QVBoxLayout(mask);
    layout->addWidget(busyBar, 0, Qt::AlignCenter);

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    QPointer<QWidget> guardedTarget(target);
    connect(timer, &QTimer::timeout, this, [this, guardedTarget, timer] {
        QWidget *t = guardedTarget;
        if (!t)
            return;
        // The target may have been given a newer mask with its own timer; a timeout from an older
        // timer must not touch that record.
        auto it = m_masks.find(t);
        if (it == m_masks.end() || it->timer != timer)
            return;
        // Copied because the action may call hideMask for this target, which erases the record and
        // would destroy the function while it runs.
        const std::function<void()> action = it->action;
        if (action)
            action();
        hideMask(guardedTarget);
    });
    // The timer lives as long as its mask, whichever way the mask goes.
    connect(mask, &QObject::destroyed, timer, &QObject::deleteLater);

    record.mask = mask;
    record.busyBar = busyBar;
    record.timer = timer;

    // Filter and connection are set up once per target and serve its later masks as well.
    if (!m_watchedTargets.contains(target)) {
        m_watchedTargets.insert(target);
        target->installEventFilter(this);
        // The record of a destroyed target must never be used again.
        connect(target, &QObject::destroyed, this, [this, target] {
            m_masks.remove(target);
            m_watchedTargets.remove(target);
        });
    }
    m_masks.insert(target, record);
}

void MaskOverlay::hideMask(QWidget *target)
{
    if (!target)
        target = m_lastTarget ? m_lastTarget.data() : QApplication::activeWindow();
    if (!target)
        return;
    auto it = m_masks.find(target);
    if (it == m_masks.end())
        return;
    // Copied before the erase destroys the original. With the record gone first, a showMask during
    // the fade-out builds a fresh mask, and a second hideMask finds nothing to fade.
    const MaskRecord record = it.value();
    m_masks.erase(it);
    // Hiding early also cancels the timeout action.
    if (record.timer)
        record.timer->stop();
    if (!record.mask)
        return;
    QPointer<QWidget> mask = record.mask;
    fade(mask, 1.0, 0.0, [mask] {
        if (mask)
            mask->deleteLater(); // the busy bar is its child; the timer follows it
    });
}

bool MaskOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->isWidgetType()) {
        auto *target = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Resize) {
            auto it = m_masks.find(target);
            if (it != m_masks.end() && it->mask)
                it->mask->resize(target->size());
        } else if (event->type() == QEvent::Close) {
            // The filter runs before the target's own closeEvent, so the mask goes even if the
            // target then refuses to close.
            hideMask(target);
        }
    }
    return QObject::eventFilter(watched, event);
}
