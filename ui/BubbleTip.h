#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

// The toast: a small frameless, translucent tip over a target widget that
// fades in, stays for a while, fades out and deletes itself. Tips of the same
// target and position stack instead of covering each other, and follow the
// target when it moves or is resized.
//
// GUI thread only. A tip owns itself; the process-wide registry of tips per
// target holds plain references that tips and targets remove when they die.
class BubbleTip : public QWidget
{
    Q_OBJECT
public:
    // position: 0 top, 1 bottom, 2 left, 3 right, 4 centre.
    // kind: 0 info, 1 success, 2 warning, 3 error, 4 plain.
    // durationMs <= 0: the tip stays until something else destroys it.
    // The text is shown as plain text, never as markup.
    BubbleTip(QWidget *target, const QString &text, int position = 0, int durationMs = 3000, int kind = 0,
              QWidget *parent = nullptr);
    ~BubbleTip() override;

    // Creates and shows a tip; the caller does not own the result.
    static BubbleTip *showTip(QWidget *target, const QString &text, int position = 0, int durationMs = 3000,
                              int kind = 0, QWidget *parent = nullptr);

    void updatePosition();
    static void restack(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fadeOut();
    void unregister();

    // Null once the target is destroyed; m_registryKey keeps the address the
    // tip was registered under so that it can still leave the registry.
    QPointer<QWidget> m_target;
    QWidget *m_registryKey = nullptr;
    int m_position = 0;
    int m_kind = 0;
    QLabel *m_label = nullptr;
    QTimer *m_closeTimer = nullptr;
    int m_offset = 0;
};
