#pragma once

#include <QWidget>

class QLineEdit;

// The first page of the main window: asks for user name and password and
// hands them to whoever signs in.
class LoginWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LoginWidget(QWidget *parent = nullptr);

signals:
    void loginRequested(const QString &username, const QString &password);

private:
    void submit();

    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
};
