/*
 * Stores three icons and shows the one that fits the button's state, choosing again after each
 * icon setter and checkStateSet().
 */
#include "ui/WindowButton.h"

#include <QMouseEvent>

namespace QWK {

class WindowButtonPrivate
{
public:
    QIcon iconNormal;
    QIcon iconChecked;
    QIcon iconDisabled;
};

WindowButton::WindowButton(QWidget *parent)
    : QPushButton(parent)
    , d(new WindowButtonPrivate)
{
}

WindowButton::~WindowButton()
{
    delete d;
}

QIcon WindowButton::iconNormal() const
{
    return d->iconNormal;
}

void WindowButton::setIconNormal(const QIcon &icon)
{
    d->iconNormal = icon;
    reloadIcon();
}

QIcon WindowButton::iconChecked() const
{
    return d->iconChecked;
}

void WindowButton::setIconChecked(const QIcon &icon)
{
    d->iconChecked = icon;
    reloadIcon();
}

QIcon WindowButton::iconDisabled() const
{
    return d->iconDisabled;
}

void WindowButton::setIconDisabled(const QIcon &icon)
{
    d->iconDisabled = icon;
    reloadIcon();
}

void WindowButton::reloadIcon()
{
    // Disabled outranks checked, and a null icon falls through to the next test: a disabled,
    // checked button without a disabled icon shows the checked one. If no test passes, the current
    // icon stays.
    if (!isEnabled() && !d->iconDisabled.isNull())
        setIcon(d->iconDisabled);
    else if (isChecked() && !d->iconChecked.isNull())
        setIcon(d->iconChecked);
    else if (!d->iconNormal.isNull())
        setIcon(d->iconNormal);
}

// The base handler is not called because QWidget's default treats a double-click as a press, and
// the release after it would emit clicked() again.
void WindowButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click must not act as another click.
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}

void WindowButton::checkStateSet()
{
    QPushButton::checkStateSet();
    reloadIcon();
}

} // namespace QWK
