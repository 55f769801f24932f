#pragma once

#include "support/WindowAgentBase.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>

class QWindow;
class QMouseEvent;

namespace QWK {

// Makes a top-level widget frameless and gives it back what the window
// manager's frame did: moving by the title bar, resizing at the edges,
// double-click to maximise. Moving and resizing are handed to the window
// manager (_NET_WM_MOVERESIZE through QWindow::startSystemMove/Resize); when
// none answers (bare X server), the agent moves and resizes the window
// itself while the button is held.
//
// Widgets inside the title bar that take their own clicks (system buttons,
// widgets marked hit-test visible) are not drag areas.
//
// GUI thread only. The agent watches the host's QWindow, which Qt may
// recreate (e.g. when window flags change), and follows it.
class WidgetWindowAgent : public WindowAgentBase
{
    Q_OBJECT
public:
    explicit WidgetWindowAgent(QObject *parent = nullptr);
    ~WidgetWindowAgent() override;

    // Attaches to a top-level widget; sets the frameless hint. Once only.
    bool setup(QWidget *host);

    QWidget *titleBar() const { return m_titleBar; }
    void setTitleBar(QWidget *bar);

    QWidget *systemButton(SystemButton kind) const { return m_systemButtons.value(kind); }
    void setSystemButton(SystemButton kind, QWidget *button);

    bool isHitTestVisible(const QWidget *widget) const;
    void setHitTestVisible(const QWidget *widget, bool visible = true);

    // Width of the band along the window's edges that resizes it.
    static constexpr int resizeMargin = 6;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Pending: pressed on a drag area; the move starts once the pointer moves,
    // so that a plain click or double-click never hands the pointer to the
    // window manager.
    enum class Drag { None, Pending, Move, Resize };

    void attachWindow();
    Qt::Edges edgesAt(const QPoint &pos) const;
    bool isDragArea(const QPoint &pos) const;
    bool handleWindowMouse(QMouseEvent *event);
    void updateCursor(Qt::Edges edges);

    QPointer<QWidget> m_host;
    QPointer<QWindow> m_window;
    QPointer<QWidget> m_titleBar;
    QHash<int, QPointer<QWidget>> m_systemButtons;
    QSet<const QWidget *> m_hitTestVisible;

    // State of a move or resize that the agent performs itself.
    Drag m_drag = Drag::None;
    Qt::Edges m_dragEdges;
    QPoint m_pressGlobal;
    QRect m_startGeometry;
    bool m_cursorSet = false;
};

} // namespace QWK
