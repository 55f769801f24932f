#pragma once

#include <QMainWindow>

class QAbstractButton;

namespace QWK {
class WidgetWindowAgent;
}

// The frameless main window with its own title bar (QWK::WindowBar as the
// menu widget): pin, minimise, maximise and close, and a bar that shows
// whether the window is active.
class TMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit TMainWindow(QWidget *parent = nullptr);
    ~TMainWindow() override;

protected:
    bool event(QEvent *event) override;

private:
    void installWindowBar();
    void onPinRequested(bool pin);
    void onMaximizeRequested(bool max);
    static void emulateLeaveEvent(QWidget *button);

    // Child of the window; destroyed with it.
    QWK::WidgetWindowAgent *m_windowAgent = nullptr;
};
