/*
 * Lays out a title bar as a row of fixed positions, each holding either a widget or an empty
 * spacer. The setters go through installWidget(), which replaces what is at a position and
 * connects button clicks to the bar's request signals; the bar itself does not minimise, maximise
 * or close anything. An event filter on the host window keeps the title, icon and maximise button
 * in step with it. The layout must hold one item per position at all times, because widgets are
 * found by index.
 */
#include "ui/WindowBar.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>

namespace QWK {

namespace {

// Position 1 is kept for a menu bar, which the client does not install.
enum Position { IconButton, MenuWidget, TitleLabel, PinButton, MinimizeButton, MaximizeButton, CloseButton, PositionCount };

// A zero-size item that takes no room but keeps the indexes of later positions unchanged.
QSpacerItem *emptyItem()
{
    return new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
}

} // namespace

class WindowBarPrivate
{
public:
    // Not owned. The pointer clears itself if the host is destroyed first, which the destructor
    // and the event filter rely on.
    QPointer<QWidget> host;
    // Governs both the text given to a newly installed label and later title changes; autoIcon
    // does the same for the icon and starts off.
    bool autoTitle = true;
    bool autoIcon = false;
    QHBoxLayout *layout = nullptr;
};

WindowBar::WindowBar(QWidget *parent)
    : QFrame(parent)
    , d(new WindowBarPrivate)
{
    d->layout = new QHBoxLayout(this);
    d->layout->setContentsMargins(0, 0, 0, 0);
    d->layout->setSpacing(0);
    // Mirrors the visual order only; item indexes stay the same, so Position values remain valid.
    if (QLocale::system().textDirection() == Qt::RightToLeft)
        d->layout->setDirection(QBoxLayout::RightToLeft);
    // Fills all seven positions up front, so a widget can be installed at any of them in any
    // order.
    for (int i = 0; i < PositionCount; ++i)
        d->layout->addItem(emptyItem());
}

WindowBar::~WindowBar()
{
    // The host can outlive the bar, so the filter is taken off while both exist.
    if (d->host)
        d->host->removeEventFilter(this);
    delete d;
}

QWidget *WindowBar::hostWidget() const
{
    return d->host;
}

// Moves the event filter from the old host to the new one; null just detaches. The current title
// and icon are not copied here: they arrive with the next change event, or when a label or icon
// button is installed while a host is set.
void WindowBar::setHostWidget(QWidget *host)
{
    if (d->host)
        d->host->removeEventFilter(this);
    d->host = host;
    if (host)
        host->installEventFilter(this);
}

QWidget *WindowBar::widgetAt(int position) const
{
    QLayoutItem *item = d->layout->itemAt(position);
    // A spacer item has no widget, so an empty position gives null, as does an index outside the
    // layout.
    return item ? item->widget() : nullptr;
}

QAbstractButton *WindowBar::iconButton() const
{
    return qobject_cast<QAbstractButton *>(widgetAt(IconButton));
}

QLabel *WindowBar::titleLabel() const
{
    return qobject_cast<QLabel *>(widgetAt(TitleLabel));
}

QAbstractButton *WindowBar::pinButton() const
{
    return qobject_cast<QAbstractButton *>(widgetAt(PinButton));
}

QAbstractButton *WindowBar::minButton() const
{
    return qobject_cast<QAbstractButton *>(widgetAt(MinimizeButton));
}

QAbstractButton *WindowBar::maxButton() const
{
    return qobject_cast<QAbstractButton *>(widgetAt(MaximizeButton));
}

QAbstractButton *WindowBar::closeButton() const
{
    return qobject_cast<QAbstractButton *>(widgetAt(CloseButton));
}

void WindowBar::setIconButton(QAbstractButton *button)
{
    installWidget(IconButton, button);
}

void WindowBar::setTitleLabel(QLabel *label)
{
    installWidget(TitleLabel, label);
}

void WindowBar::setPinButton(QAbstractButton *button)
{
    installWidget(PinButton, button);
}

void WindowBar::setMinButton(QAbstractButton *button)
{
    installWidget(MinimizeButton, button);
}

void WindowBar::setMaxButton(QAbstractButton *button)
{
    installWidget(MaximizeButton, button);
}

void WindowBar::setCloseButton(QAbstractButton *button)
{
    installWidget(CloseButton, button);
}

// Empties a position and hands its widget back without deleting it. Click connections are left in
// place, and the widget keeps its parent.
QWidget *WindowBar::takeWidgetAt(int position)
{
    if (position < 0 || position >= PositionCount)
        return nullptr;
    QWidget *widget = widgetAt(position);
    if (!widget)
        return nullptr;
    // Deleting the layout item does not delete the widget it refers to; the spacer inserted next
    // restores the item count.
    delete d->layout->takeAt(position);
    d->layout->insertItem(position, emptyItem());
    return widget;
}

// Null removes the current widget and leaves the position empty. The static casts below rely on
// the public setters pairing each position with the right widget type.
void WindowBar::installWidget(int position, QWidget *widget)
{
    if (QWidget *previous = takeWidgetAt(position)) {
        if (auto *button = qobject_cast<QAbstractButton *>(previous)) {
            switch (position) {
            case PinButton:
            case MinimizeButton:
            case MaximizeButton:
            case CloseButton:
                // The old button lives on until its deferred deletion, so its clicks are cut off
                // now.
                disconnect(button, &QAbstractButton::clicked, this, nullptr);
                break;
            default:
                break;
            }
        }
        // Deletion is deferred because the call may come from a signal of that very button.
        previous->deleteLater();
    }
    if (!widget)
        return;

    // Removes the spacer before inserting; otherwise the new widget would push later positions up
    // by one.
    QLayoutItem *old = d->layout->takeAt(position);
    if (old) {
        if (QWidget *w = old->widget())
            w->deleteLater();
        delete old;
    }
    // Also makes the widget a child of the bar.
    d->layout->insertWidget(position, widget);

    switch (position) {
    case IconButton:
        if (d->autoIcon && d->host)
            static_cast<QAbstractButton *>(widget)->setIcon(d->host->windowIcon());
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        break;
    case TitleLabel:
        if (d->autoTitle && d->host)
            static_cast<QLabel *>(widget)->setText(d->host->windowTitle());
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        break;
    case PinButton:
        connect(static_cast<QAbstractButton *>(widget), &QAbstractButton::clicked, this, &WindowBar::pinRequested);
        break;
    case MinimizeButton:
        connect(static_cast<QAbstractButton *>(widget), &QAbstractButton::clicked, this,
                &WindowBar::minimizeRequested);
        break;
    case MaximizeButton:
        connect(static_cast<QAbstractButton *>(widget), &QAbstractButton::clicked, this,
                &WindowBar::maximizeRequested);
        break;
    case CloseButton:
        connect(static_cast<QAbstractButton *>(widget), &QAbstractButton::clicked, this, &WindowBar::closeRequested);
        break;
    default:
        break;
    }
}

bool WindowBar::eventFilter(QObject *watched, QEvent *event)
{
    // Events from other objects, or arriving after the host pointer was cleared, are passed on
    // untouched.
    if (watched != d->host || !d->host)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::WindowTitleChange:
        if (d->autoTitle) {
            // Without a title label, titleChanged() is not called either.
            if (QLabel *label = titleLabel()) {
                label->setText(d->host->windowTitle());
                titleChanged(d->host->windowTitle());
            }
        }
        break;
    case QEvent::WindowIconChange:
        if (d->autoIcon) {
            if (QAbstractButton *button = iconButton()) {
                button->setIcon(d->host->windowIcon());
                iconChanged(d->host->windowIcon());
            }
        }
        break;
    case QEvent::WindowStateChange:
        // setChecked() does not emit clicked(), so following the window state raises no new
        // maximizeRequested().
        if (QAbstractButton *button = maxButton())
            button->setChecked(d->host->isMaximized());
        break;
    default:
        break;
    }
    // The base class returns false, so the host still receives the event itself.
    return QFrame::eventFilter(watched, event);
}

// Does nothing here; the filter calls it after the label already shows the new title.
void WindowBar::titleChanged(const QString &)
{
}

void WindowBar::iconChanged(const QIcon &)
{
}

} // namespace QWK
