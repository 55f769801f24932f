/*
 * Builds, places, stacks and fades small tip windows over a target widget. The constructor does
 * the whole start: it registers the tip, sizes and places it, starts the fade-in and the close
 * timer, and restacks the target's tips. When the timer fires, fadeOut() animates the tip away; at
 * its end the tip leaves the registry, the remaining ones are restacked and the tip is deleted.
 * Move and resize events of the target arrive through an event filter and lead to a restack too.
 */
#include "ui/BubbleTip.h"

#include "ui/DisplayText.h"
#include "ui/ThemeManager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kFadeMs = 300;
constexpr int kEdgeGap = 5;
constexpr int kStackGap = 8;

// target -> position -> tips in creation order. Entries of a target are
// dropped when the target is destroyed; a tip leaves its list when its
// fade-out ends or when it is destroyed.
using TipRegistry = QHash<QWidget *, QMap<int, QList<BubbleTip *>>>;

TipRegistry &registry()
{
    static TipRegistry tips;
    return tips;
}

// Maps a tip's kind to a theme colour token. Kind 4 and unknown values share the neutral border.
QString borderToken(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("colorInfoBorder");
    case 1: return QStringLiteral("colorSuccessBorder");
    case 2: return QStringLiteral("colorWarningBorder");
    case 3: return QStringLiteral("colorErrorBorder");
    default: return QStringLiteral("colorBorder");
    }
}

} // namespace

BubbleTip *BubbleTip::showTip(QWidget *target, const QString &text, int position, int durationMs, int kind,
                              QWidget *parent)
{
    return new BubbleTip(target, text, position, durationMs, kind, parent);
}

BubbleTip::BubbleTip(QWidget *target, const QString &text, int position, int durationMs, int kind,
                     QWidget *parent)
    : QWidget(parent)
    , m_target(target)
    , m_position(position)
    , m_kind(kind)
{
    m_label = new QLabel(this);
    // Texts often come from the service: never interpret them as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(DisplayText::clip(text, DisplayText::MaxTipChars));
    m_closeTimer = new QTimer(this);

    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    // paintEvent() fills only a rounded shape; without this attribute the corners outside it would
    // not be see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the tip does not activate its window, so keyboard input stays where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(
        QStringLiteral("color: %1;").arg(ThemeManager::instance()->getColor(QStringLiteral("colorText")).name()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(m_label);

    if (target) {
        target->installEventFilter(this);
        TipRegistry &tips = registry();
        // The target's entry stays when its last tip leaves, so the connection is made once per
        // target and not once per tip.
        if (!tips.contains(target)) {
            // Drop the target's lists when it dies so that no later restack
            // walks them; its tips stay and close by themselves.
            connect(target, &QObject::destroyed, QCoreApplication::instance(), [target] { registry().remove(target); });
        }
        tips[target][position].append(this);
        m_registryKey = target;
    }

    // The size has to be settled first, because updatePosition() computes with the tip's width and
    // height.
    adjustSize();
    updatePosition();

    auto *effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    // The animation is a child of the effect, so it goes with the effect when fadeOut() puts
    // another one in its place.
    auto *fadeIn = new QPropertyAnimation(effect, "opacity", effect);
    fadeIn->setDuration(kFadeMs);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);

    show();

    if (durationMs > 0) {
        m_closeTimer->setSingleShot(true);
        connect(m_closeTimer, &QTimer::timeout, this, &BubbleTip::fadeOut);
        m_closeTimer->start(durationMs);
    }

    // Gives the new tip its offset behind the earlier ones; until here it was placed with offset
    // 0.
    restack(target);
}

BubbleTip::~BubbleTip()
{
    unregister();
}

// A second call does nothing: the end of the fade-out calls this, and later the destructor does so
// again. If the target died first, its entry is already gone and find() returns end().
void BubbleTip::unregister()
{
    if (!m_registryKey)
        return;
    TipRegistry &tips = registry();
    auto it = tips.find(m_registryKey);
    if (it != tips.end())
        (*it)[m_position].removeAll(this);
    m_registryKey = nullptr;
}

void BubbleTip::updatePosition()
{
    if (!m_target)
        return;
    QWidget *target = m_target;
    const int tw = target->width();
    const int th = target->height();
    const int w = width();
    const int h = height();

    QPoint p;
    // Together the two switches place the tip just inside the target's edge. For a target at (100,
    // 100) of 200 x 50 and a tip of 80 x 30 with offset 0: top gives (160, 105), bottom (160,
    // 115), left (105, 110), right (215, 110) and centre (160, 110).
    switch (m_position) {
    case 0: p = target->mapToGlobal(QPoint(0, 0)); break;
    case 1: p = target->mapToGlobal(QPoint(0, th)); break;
    case 2: p = target->mapToGlobal(QPoint(-w, 0)); break;
    case 3: p = target->mapToGlobal(QPoint(tw, 0)); break;
    case 4: p = target->mapToGlobal(QPoint(tw / 2, th / 2)); break;
    default: break;
    }
    // The tip is always a top-level window (a tool tip), so it is placed in
    // global coordinates even when it has a parent widget.

    int x = 0;
    int y = 0;
    switch (m_position) {
    case 0:
        x = p.x() + (tw - w) / 2;
        y = p.y() + m_offset + kEdgeGap;
        break;
    case 1:
        x = p.x() + (tw - w) / 2;
        y = p.y() + m_offset - h - kEdgeGap;
        break;
    case 2:
        x = p.x() + w + kEdgeGap;
        y = p.y() + m_offset + (th - h) / 2;
        break;
    case 3:
        x = p.x() - w - kEdgeGap;
        y = p.y() + m_offset + (th - h) / 2;
        break;
    case 4:
        x = p.x() - w / 2;
        y = p.y() + m_offset - h / 2;
        break;
    default:
        break;
    }

    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // The lower bound is applied last, so a tip wider or higher than the area starts at 0. Without
    // a screen the area is empty and the tip goes to (0, 0).
    x = qMax(0, qMin(x, area.width() - w));
    y = qMax(0, qMin(y, area.height() - h));
    move(x, y);
}

void BubbleTip::restack(QWidget *target)
{
    if (!target)
        return;
    TipRegistry &tips = registry();
    auto it = tips.find(target);
    if (it == tips.end())
        return;
    for (int position = 0; position <= 3; ++position) {
        auto list = it->find(position);
        if (list == it->end())
            continue;
        int sum = 0;
        for (BubbleTip *tip : qAsConst(*list)) {
            // Tips at the bottom stack upwards, the others downwards. Three tips 30 high get the
            // offsets 0, 38 and 76, or 0, -38 and -76 at the bottom.
            tip->m_offset = position == 1 ? -sum : sum;
            tip->updatePosition();
            sum += tip->height() + kStackGap;
        }
    }
}

bool BubbleTip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        restack(m_target);
    // The event is only observed here: it goes on to the base class, and the target still handles
    // it.
    return QWidget::eventFilter(watched, event);
}

void BubbleTip::fadeOut()
{
    auto *effect = new QGraphicsOpacityEffect(this);
    // A widget has one graphics effect; setting this one deletes the fade-in effect.
    setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(kFadeMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    connect(animation, &QAbstractAnimation::finished, this, [this] {
        // Leaving the registry comes before the restack, or the vanished tip would still take up
        // room in the stack. If the target is gone, m_target is null and restack() returns at
        // once.
        unregister();
        restack(m_target);
        deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void BubbleTip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ThemeManager *theme = ThemeManager::instance();
    const QColor background = theme->getColor(QStringLiteral("colorBgElevated"));
    const QColor border = theme->getColor(borderToken(m_kind));

    QPainterPath path;
    path.addRoundedRect(rect(), 8, 8);
    painter.fillPath(path, background);
    painter.setPen(QPen(border, 1, Qt::SolidLine));
    painter.drawPath(path);

    // Every kind but the plain one gets a strip 4 pixels wide in the border colour, one pixel
    // inside the left edge.
    if (m_kind != 4) {
        QPainterPath accent;
        accent.addRoundedRect(QRectF(rect().left() + 1, rect().top() + 1, 4, rect().height() - 2), 2, 2);
        painter.fillPath(accent, border);
    }
}
