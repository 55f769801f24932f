#pragma once

#include <QLabel>
#include <QPointer>

// A toast tip shown over a target widget that closes itself after a while.
class BubbleTip : public QLabel
{
    Q_OBJECT
public:
    // position: 0 top, 1 bottom, 2 left, 3 right, 4 centre.
    // kind: 0 info, 1 success, 2 warning, 3 error, 4 plain.
    // The tip deletes itself; the caller does not own the result.
    static BubbleTip *showTip(QWidget *target, const QString &text, int position = 0,
                              int durationMs = 3000, int kind = 0, QWidget *parent = nullptr);

private:
    BubbleTip(QWidget *target, const QString &text, int position, int durationMs, int kind,
              QWidget *parent);

    QPointer<QWidget> m_target;
    int m_position = 0;
    int m_kind = 0;
};
