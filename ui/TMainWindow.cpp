/*
 * Builds a custom title bar, installs it as the window's menu widget and turns its signals into
 * window operations. The buttons and title label are handed both to the bar, which reports
 * requests, and to the window agent, which is told their roles. Later steps fetch the bar back
 * through menuWidget() and check the result, so they tolerate a bar that was replaced or removed.
 * Activation changes reach the style sheet through a dynamic property on the bar.
 */
#include "ui/TMainWindow.h"

#include "support/WidgetWindowAgent.h"
#include "ui/WindowBar.h"
#include "ui/WindowButton.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

TMainWindow::TMainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    installWindowBar();
}

TMainWindow::~TMainWindow() = default;

// The agent is attached to the window before it is told about the bar and the buttons.
void TMainWindow::installWindowBar()
{
    m_windowAgent = new QWK::WidgetWindowAgent(this);
    m_windowAgent->setup(this);

    auto *titleLabel = new QLabel(windowTitle());
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setObjectName(QStringLiteral("win-title-label"));

    auto makeButton = [](const char *name, bool checkable, bool systemButton) {
        auto *button = new QWK::WindowButton();
        button->setObjectName(QLatin1String(name));
        button->setCheckable(checkable);
        if (systemButton)
            button->setProperty("system-button", true);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        return button;
    };
    auto *iconButton = makeButton("icon-button", false, false);
    // Checkable, like the maximise button, because the style sheet gives both a second icon for
    // the checked state.
    auto *pinButton = makeButton("pin-button", true, true);
    auto *minButton = makeButton("min-button", false, true);
    auto *maxButton = makeButton("max-button", true, true);
    auto *closeButton = makeButton("close-button", false, true);

    auto *windowBar = new QWK::WindowBar();
    windowBar->setIconButton(iconButton);
    windowBar->setPinButton(pinButton);
    windowBar->setMinButton(minButton);
    windowBar->setMaxButton(maxButton);
    windowBar->setCloseButton(closeButton);
    windowBar->setTitleLabel(titleLabel);
    windowBar->setHostWidget(this);

    m_windowAgent->setTitleBar(windowBar);
    // The pin button has none of the agent's system roles, so it is marked to receive mouse input
    // instead of counting as draggable title area.
    m_windowAgent->setHitTestVisible(pinButton, true);
    m_windowAgent->setSystemButton(QWK::WindowAgentBase::WindowIcon, iconButton);
    m_windowAgent->setSystemButton(QWK::WindowAgentBase::Minimize, minButton);
    m_windowAgent->setSystemButton(QWK::WindowAgentBase::Maximize, maxButton);
    m_windowAgent->setSystemButton(QWK::WindowAgentBase::Close, closeButton);

    setMenuWidget(windowBar);

    // The bar deletes a label that is replaced later; the bar's own event
    // filter keeps any new label in step.
    connect(this, &QWidget::windowTitleChanged, this, [label = QPointer<QLabel>(titleLabel)](const QString &title) {
        if (label)
            label->setText(title);
    });
    connect(windowBar, &QWK::WindowBar::pinRequested, this, &TMainWindow::onPinRequested);
    connect(windowBar, &QWK::WindowBar::minimizeRequested, this, &QWidget::showMinimized);
    connect(windowBar, &QWK::WindowBar::maximizeRequested, this, &TMainWindow::onMaximizeRequested);
    connect(windowBar, &QWK::WindowBar::closeRequested, this, &QWidget::close);
}

bool TMainWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        if (QWidget *bar = menuWidget()) {
            bar->setProperty("bar-active", event->type() == QEvent::WindowActivate);
            // Changing a property does not make Qt evaluate [bar-active=...] selectors again;
            // polishing the bar does.
            style()->polish(bar);
            bar->update();
        }
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void TMainWindow::onPinRequested(bool pin)
{
    // The show() below would make a hidden window appear, so the flag is changed only on a visible
    // window in its normal state.
    if (isHidden() || isMinimized() || isMaximized() || isFullScreen())
        return;
    // Changing a window flag hides the window, hence the show() that follows.
    setWindowFlag(Qt::WindowStaysOnTopHint, pin);
    show();
    if (auto *bar = qobject_cast<QWK::WindowBar *>(menuWidget())) {
        if (QAbstractButton *button = bar->pinButton())
            button->setChecked(pin);
    }
}

void TMainWindow::onMaximizeRequested(bool max)
{
    if (max)
        showMaximized();
    else
        showNormal();
    auto *bar = qobject_cast<QWK::WindowBar *>(menuWidget());
    // Deferred to the event loop so that the check runs after this handler has returned. With the
    // button as context, the call is dropped if the button is destroyed first.
    if (QAbstractButton *button = bar ? bar->maxButton() : nullptr)
        QTimer::singleShot(0, button, [button] { emulateLeaveEvent(button); });
}

void TMainWindow::emulateLeaveEvent(QWidget *button)
{
    // After the window changed size under the cursor the button would keep
    // its hover look until the cursor enters and leaves it again.
    const QPoint cursor = QCursor::pos(button->screen());
    // Compared in global coordinates. If restoring moves a 40 by 28 button to (1060, 200) while
    // the cursor stays at (1890, 10), the cursor lies outside and the leave events are posted,
    // with (830, -190) as the local position. A cursor still over the button leaves its hover look
    // alone.
    const QRect area(button->mapToGlobal(QPoint(0, 0)), button->size());
    if (area.contains(cursor))
        return;
    // postEvent takes ownership of the event, so it must be allocated on the heap.
    QCoreApplication::postEvent(button, new QEvent(QEvent::Leave));
    if (button->testAttribute(Qt::WA_Hover)) {
        const QPoint local = button->mapFromGlobal(cursor);
        QCoreApplication::postEvent(button, new QHoverEvent(QEvent::HoverLeave, local, QPoint(0, 0),
                                                            QGuiApplication::keyboardModifiers()));
    }
}
