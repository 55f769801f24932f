#include "ui/LoginWidget.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

LoginWidget::LoginWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *form = new QFormLayout(this);
    m_username = new QLineEdit(this);
    m_username->setObjectName("username");
    m_password = new QLineEdit(this);
    m_password->setObjectName("password");
    m_password->setEchoMode(QLineEdit::Password);
    auto *login = new QPushButton(tr("Login"), this);
    login->setObjectName("login-button");
    form->addRow(tr("User name"), m_username);
    form->addRow(tr("Password"), m_password);
    form->addRow(login);
    connect(login, &QPushButton::clicked, this, &LoginWidget::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginWidget::submit);
}

void LoginWidget::submit()
{
    const QString username = m_username->text();
    const QString password = m_password->text();
    if (username.isEmpty() || password.isEmpty())
        return;
    emit loginRequested(username, password);
}
