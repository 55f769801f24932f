#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The user card of the room page: avatar, name, connection status and the
// settings and log-out buttons.
class UserProfileWidget : public QWidget
{
    Q_OBJECT
public:
    explicit UserProfileWidget(QWidget *parent = nullptr);
    ~UserProfileWidget() override;

    void setUserName(const QString &name);
    void setStatusText(const QString &text);

    QString userName() const;
    QString statusText() const;

signals:
    void profileClicked();
    void settingsClicked();
    void logoutClicked();

private:
    QLabel *m_avatarLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QPushButton *m_logoutButton = nullptr;
};
