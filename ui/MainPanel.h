#pragma once

#include <QStringList>
#include <QWidget>

class QListWidget;
class QLabel;
class WebSocketClient;

// The room page shown after sign-in: the room list, the live area and the
// room's chat connection.
class MainPanel : public QWidget
{
    Q_OBJECT
public:
    explicit MainPanel(QWidget *parent = nullptr);
    ~MainPanel() override;

    void setupRoleWidget(const QStringList &roles);
    void enterRoom(const QString &roomId);
    // Leaves the room's chat (close code 1000). Logout calls it so that no
    // authenticated connection outlives the session while the page stays hidden.
    void leaveRoom();
    QListWidget *roomList() const { return m_roomList; }
    WebSocketClient *chatClient() const { return m_chatClient; }

signals:
    void logoutClicked();

private:
    QListWidget *m_roomList = nullptr;
    QLabel *m_status = nullptr;
    WebSocketClient *m_chatClient = nullptr;
};
