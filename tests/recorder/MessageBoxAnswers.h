#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <deque>

// Answers the message boxes a slot opens, in order, with the buttons given
// (a box runs its own event loop inside the slot, so the answers come from a
// timer). Keeps each box's title, text and informative text. A box still open when the answers
// have run out or the deadline passed is rejected, so a broken behaviour
// fails its test instead of hanging it.
class MessageBoxAnswers : public QObject
{
public:
    explicit MessageBoxAnswers(std::deque<QMessageBox::StandardButton> answers, int timeoutMs = 60000)
        : m_answers(std::move(answers))
        , m_deadline(timeoutMs)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            titles << box->windowTitle();
            texts << box->text();
            details << box->informativeText();
            if (m_answers.empty() || m_deadline.hasExpired()) {
                box->reject();
                return;
            }
            QAbstractButton *button = box->button(m_answers.front());
            m_answers.pop_front();
            if (button)
                button->click();
            else
                box->reject();
        });
        m_poll.start(10);
    }

    QStringList titles;
    QStringList texts;
    QStringList details; // the informative texts

private:
    std::deque<QMessageBox::StandardButton> m_answers;
    QDeadlineTimer m_deadline;
    QTimer m_poll;
};
