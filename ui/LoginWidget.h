#pragma once

#include <QWidget>

class LoginWidgetPrivate;

// The first page of the main window: a side panel with a title, the sign-in
// form and a small floating panel with language, layout and light/dark
// controls. It emits the typed user name and password for the main window to
// sign in, and remembers the user name (and, when asked, the password, in the
// per-user secret store) for the next start.
class LoginWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LoginWidget(QWidget *parent = nullptr);
    ~LoginWidget() override;

signals:
    void loginRequested(const QString &username, const QString &password);
    void wechatLoginRequested();
    void githubLoginRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class LoginWidgetPrivate;
    LoginWidgetPrivate *d;
};
