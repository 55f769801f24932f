#pragma once

#include <QSlider>

// A slider that reports where the user put it: a click on the groove jumps
// there at once, the end of a drag and a key step report the new value too.
// GUI thread only.
class ClickableSlider : public QSlider
{
    Q_OBJECT
public:
    explicit ClickableSlider(QWidget *parent = nullptr);
    explicit ClickableSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

signals:
    void onClick(int value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int valueAt(const QPoint &pos) const;
};
