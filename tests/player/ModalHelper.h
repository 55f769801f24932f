#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

// Modal dialogs and message boxes block in their own event loop, so a test
// acts on them from a timer: every 10 ms the handler looks for the active
// modal widget of type T and, once one is there, hands it to fn (once). A
// modal widget still open at the deadline (fn did not close it, or none of
// type T came) is rejected, so a broken behaviour fails the test instead of
// hanging it. The handler is disarmed when it goes, so it never touches a
// later test.
class ModalHandler
{
public:
    ModalHandler() = default;
    ModalHandler(const ModalHandler &) = delete;
    ModalHandler &operator=(const ModalHandler &) = delete;
    ~ModalHandler() { delete m_timer; }

    template <typename T>
    void arm(std::function<void(T *)> fn, int timeoutMs = 30000)
    {
        delete m_timer;
        auto *timer = new QTimer;
        m_timer = timer;
        const QDeadlineTimer deadline(timeoutMs);
        auto handled = std::make_shared<QPointer<QWidget>>();
        auto done = std::make_shared<bool>(false);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, deadline, handled, done] {
            QWidget *active = QApplication::activeModalWidget();
            if (!*done) {
                if (auto *w = qobject_cast<T *>(active)) {
                    *done = true;
                    *handled = w;
                    fn(w);
                    active = QApplication::activeModalWidget();
                }
            } else if (!*handled || !(*handled)->isVisible()) {
                timer->stop();  // handled and closed
                return;
            }
            if (deadline.hasExpired()) {
                timer->stop();
                if (auto *d = qobject_cast<QDialog *>(active))
                    d->reject();
                else if (active)
                    active->close();
            }
        });
        timer->start(10);
    }

private:
    QPointer<QTimer> m_timer;
};

// Closes the next message box and keeps its title and text.
struct MessageBoxCatcher {
    QString title;
    QString text;
    int count = 0;
    ModalHandler handler;

    void arm()
    {
        handler.arm<QMessageBox>([this](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            ++count;
            box->done(QMessageBox::Ok);
        });
    }
};
