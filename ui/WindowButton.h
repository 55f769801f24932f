#pragma once

#include <QIcon>
#include <QPushButton>

namespace QWK {

class WindowButtonPrivate;

// A title-bar button whose icons come from the style sheet
// (qproperty-iconNormal, qproperty-iconChecked) and follow its checked and
// enabled state.
class WindowButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QIcon iconNormal READ iconNormal WRITE setIconNormal FINAL)
    Q_PROPERTY(QIcon iconChecked READ iconChecked WRITE setIconChecked FINAL)
    Q_PROPERTY(QIcon iconDisabled READ iconDisabled WRITE setIconDisabled FINAL)
public:
    explicit WindowButton(QWidget *parent = nullptr);
    ~WindowButton() override;

    QIcon iconNormal() const;
    void setIconNormal(const QIcon &icon);
    QIcon iconChecked() const;
    void setIconChecked(const QIcon &icon);
    QIcon iconDisabled() const;
    void setIconDisabled(const QIcon &icon);

    void reloadIcon();

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void checkStateSet() override;

private:
    WindowButtonPrivate *d;
};

} // namespace QWK
