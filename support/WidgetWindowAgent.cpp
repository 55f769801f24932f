/*
 * Two event filters drive the work. The one on the host widget notices when its native window
 * appears or changes and calls attachWindow, which moves the second filter to that QWindow. Mouse
 * events caught there go to handleWindowMouse before the widgets get them; it asks edgesAt and
 * isDragArea what lies under the pointer, then hands the gesture to the window manager or steps
 * through the m_drag states itself. Nothing is filtered until setup succeeds.
 */
#include "support/WidgetWindowAgent.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

namespace QWK {

WidgetWindowAgent::WidgetWindowAgent(QObject *parent)
    : WindowAgentBase(parent)
{
}

WidgetWindowAgent::~WidgetWindowAgent()
{
    // Host and window may be gone already; as QPointers they then read as null.
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_host)
        m_host->removeEventFilter(this);
}

bool WidgetWindowAgent::setup(QWidget *host)
{
    // While a host is alive a second call is refused, so the agent never filters two.
    if (!host || m_host || !host->isWindow())
        return false;
    m_host = host;
    host->setWindowFlag(Qt::FramelessWindowHint, true);
    host->setAttribute(Qt::WA_Hover, true);
    // The QWindow exists only once the widget is created, and Qt recreates it
    // on some flag changes; the host's events tell when to (re)attach.
    host->installEventFilter(this);
    // A widget created earlier already has its window; otherwise windowHandle is null and a later
    // host event attaches it.
    attachWindow();
    return true;
}

void WidgetWindowAgent::setTitleBar(QWidget *bar)
{
    m_titleBar = bar;
}

void WidgetWindowAgent::setSystemButton(SystemButton kind, QWidget *button)
{
    if (kind == Unknown)
        return;
    m_systemButtons.insert(kind, button);
}

bool WidgetWindowAgent::isHitTestVisible(const QWidget *widget) const
{
    return m_hitTestVisible.contains(widget);
}

void WidgetWindowAgent::setHitTestVisible(const QWidget *widget, bool visible)
{
    if (!widget)
        return;
    if (!visible) {
        m_hitTestVisible.remove(widget);
        return;
    }
    if (m_hitTestVisible.contains(widget))
        return;
    m_hitTestVisible.insert(widget);
    // The set holds plain pointers; forget a widget when it dies so that a
    // later widget at the same address is not taken for it.
    connect(widget, &QObject::destroyed, this, [this, widget] { m_hitTestVisible.remove(widget); });
}

void WidgetWindowAgent::attachWindow()
{
    QWindow *window = m_host ? m_host->windowHandle() : nullptr;
    // Several host events lead here; returning early for an unchanged window keeps a drag in
    // progress from being reset.
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    // The new window saw no press and carries no cursor from the agent, so the old state must not
    // outlive the switch.
    m_drag = Drag::None;
    m_cursorSet = false;
    if (m_window)
        m_window->installEventFilter(this);
}

Qt::Edges WidgetWindowAgent::edgesAt(const QPoint &pos) const
{
    // An empty result means no resizing here. For an 800 by 600 host with margin 6, x below 6 is
    // left and x from 794 is right, so (3, 597) gives left and bottom together.
    Qt::Edges edges;
    if (!m_host || m_host->isMaximized() || m_host->isFullScreen())
        return edges;
    if (m_host->minimumSize() == m_host->maximumSize())
        return edges;
    const QRect r = m_host->rect();
    if (pos.x() < resizeMargin)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= r.width() - resizeMargin)
        edges |= Qt::RightEdge;
    if (pos.y() < resizeMargin)
        edges |= Qt::TopEdge;
    else if (pos.y() >= r.height() - resizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

bool WidgetWindowAgent::isDragArea(const QPoint &pos) const
{
    if (!m_host || !m_titleBar || !m_titleBar->isVisible())
        return false;
    // Positions are in host coordinates, so the bar is mapped into them; mapTo needs the host to
    // be an ancestor of the bar.
    const QRect barRect(m_titleBar->mapTo(m_host, QPoint(0, 0)), m_titleBar->size());
    if (!barRect.contains(pos))
        return false;
    QWidget *hit = m_host->childAt(pos);
    // Walk up from the widget under the cursor to the bar: any system button
    // or hit-test-visible widget on the way takes the click itself.
    for (QWidget *w = hit; w && w != m_titleBar; w = w->parentWidget()) {
        if (m_hitTestVisible.contains(w))
            return false;
        // A destroyed button leaves a null entry, which never equals w.
        for (const QPointer<QWidget> &button : m_systemButtons) {
            if (button == w)
                return false;
        }
    }
    return true;
}

void WidgetWindowAgent::updateCursor(Qt::Edges edges)
{
    if (!m_window)
        return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners come first and need both bits, since the single-edge tests below would match a
    // corner too.
    if ((edges & (Qt::LeftEdge | Qt::TopEdge)) == (Qt::LeftEdge | Qt::TopEdge)
        || (edges & (Qt::RightEdge | Qt::BottomEdge)) == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if ((edges & (Qt::RightEdge | Qt::TopEdge)) == (Qt::RightEdge | Qt::TopEdge)
             || (edges & (Qt::LeftEdge | Qt::BottomEdge)) == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;

    if (edges) {
        m_window->setCursor(shape);
        m_cursorSet = true;
    } else if (m_cursorSet) {
        // Give the widgets their own cursors back.
        m_window->unsetCursor();
        m_cursorSet = false;
    }
}

bool WidgetWindowAgent::handleWindowMouse(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (event->button() != Qt::LeftButton)
            return false;
        // Edges win over the title bar: the top 6 pixels of a bar at the window's top resize
        // rather than move.
        const Qt::Edges edges = edgesAt(pos);
        if (edges) {
            // When this succeeds the window manager runs the resize; the drag state is filled only
            // for the agent's own.
            if (!m_window->startSystemResize(edges)) {
                m_drag = Drag::Resize;
                m_dragEdges = edges;
                m_pressGlobal = event->globalPos();
                m_startGeometry = m_host->geometry();
            }
            return true;
        }
        if (!isDragArea(pos))
            return false;
        m_drag = Drag::Pending;
        m_pressGlobal = event->globalPos();
        m_startGeometry = m_host->geometry();
        return true;
    }
    case QEvent::MouseMove: {
        if (m_drag == Drag::None) {
            if (event->buttons() == Qt::NoButton)
                updateCursor(edgesAt(pos));
            return false;
        }
        // The left button is up although no release ended the drag, so stop here instead of
        // following a free pointer.
        if (!(event->buttons() & Qt::LeftButton)) {
            m_drag = Drag::None;
            return false;
        }
        const QPoint delta = event->globalPos() - m_pressGlobal;
        if (m_drag == Drag::Pending) {
            // With a start distance of 10, an offset of (6, 3) has length 9 and stays Pending.
            if (delta.manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
                return true;
            if (m_window->startSystemMove() || m_host->isMaximized()) {
                m_drag = Drag::None;
                return true;
            }
            // No window manager took the move: follow the pointer ourselves
            // (a maximised window stays where it is).
            m_drag = Drag::Move;
        }
        if (m_drag == Drag::Move) {
            if (m_host->isMaximized())
                return true;
            m_host->move(m_startGeometry.topLeft() + delta);
            return true;
        }
        // Working from the geometry at the press and the total offset keeps clamped steps from
        // adding up.
        QRect g = m_startGeometry;
        // A widget without a layout can have a minimumSizeHint of -1 by -1, hence the floor of 1
        // by 1.
        const QSize minSize = m_host->minimumSizeHint().expandedTo(m_host->minimumSize()).expandedTo(QSize(1, 1));
        // QRect's right is left + width - 1. With left 100, width 400 and minimum width 200, right
        // is 499 and left stops at 300, so the opposite edge stays put.
        if (m_dragEdges & Qt::LeftEdge)
            g.setLeft(qMin(g.left() + delta.x(), g.right() - minSize.width() + 1));
        if (m_dragEdges & Qt::RightEdge)
            g.setRight(qMax(g.right() + delta.x(), g.left() + minSize.width() - 1));
        if (m_dragEdges & Qt::TopEdge)
            g.setTop(qMin(g.top() + delta.y(), g.bottom() - minSize.height() + 1));
        if (m_dragEdges & Qt::BottomEdge)
            g.setBottom(qMax(g.bottom() + delta.y(), g.top() + minSize.height() - 1));
        m_host->setGeometry(g);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // The press of this drag was swallowed, so its release is too.
        if (m_drag != Drag::None && event->button() == Qt::LeftButton) {
            m_drag = Drag::None;
            return true;
        }
        return false;
    case QEvent::MouseButtonDblClick:
        if (event->button() != Qt::LeftButton || edgesAt(pos) || !isDragArea(pos))
            return false;
        if (m_host->isMaximized())
            m_host->showNormal();
        else
            m_host->showMaximized();
        return true;
    default:
        return false;
    }
}

bool WidgetWindowAgent::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host) {
        switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::Show:
        case QEvent::PlatformSurface:
            attachWindow();
            break;
        default:
            break;
        }
        return false;
    }
    if (watched == m_window && m_host) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return handleWindowMouse(static_cast<QMouseEvent *>(event));
        case QEvent::Leave:
            // A drag may carry the pointer outside the window; its cursor stays until the drag is
            // over.
            if (m_drag == Drag::None)
                updateCursor({});
            return false;
        default:
            return false;
        }
    }
    return false;
}

} // namespace QWK
