#pragma once

#include <QFrame>

class QAbstractButton;
class QLabel;

namespace QWK {

class WindowBarPrivate;

// The frameless window's title bar: icon button, menu bar, title label, pin,
// minimise, maximise and close buttons, in seven fixed layout positions. It
// follows its host window's title and maximised state; its look comes from
// the application style sheet.
class WindowBar : public QFrame
{
    Q_OBJECT
public:
    explicit WindowBar(QWidget *parent = nullptr);
    ~WindowBar() override;

    QWidget *hostWidget() const;
    void setHostWidget(QWidget *host);

    QAbstractButton *iconButton() const;
    QLabel *titleLabel() const;
    QAbstractButton *pinButton() const;
    QAbstractButton *minButton() const;
    QAbstractButton *maxButton() const;
    QAbstractButton *closeButton() const;

    void setIconButton(QAbstractButton *button);
    void setTitleLabel(QLabel *label);
    void setPinButton(QAbstractButton *button);
    void setMinButton(QAbstractButton *button);
    void setMaxButton(QAbstractButton *button);
    void setCloseButton(QAbstractButton *button);

    // Removes the widget at a position and hands it to the caller; the
    // position gets an empty spacer. Null when the position holds no widget.
    QWidget *takeWidgetAt(int position);

signals:
    void pinRequested(bool pin = false);
    void minimizeRequested();
    void maximizeRequested(bool max = false);
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Called after the bar has followed the host's new title or icon.
    virtual void titleChanged(const QString &text);
    virtual void iconChanged(const QIcon &icon);

private:
    void installWidget(int position, QWidget *widget);
    QWidget *widgetAt(int position) const;

    WindowBarPrivate *d;
};

} // namespace QWK
