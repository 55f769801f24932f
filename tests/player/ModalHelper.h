#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

// Modal dialogs and message boxes block in their own event loop, so a test
// acts on them from a timer: every 10 ms the handler looks for the active
// modal widget of type T and, once one is there, hands it to fn (once). It
// gives up at the deadline (the test then fails on what fn did not record)
// and is disarmed when the handler goes, so it never touches a later test.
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
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, deadline] {
            if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget())) {
                timer->stop();
                fn(w);
            } else if (deadline.hasExpired()) {
                timer->stop();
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
