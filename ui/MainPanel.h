#pragma once

#include "network/HttpResponse.h"

#include <QStringList>
#include <QWidget>

class ChatWindow;
class LiveArea;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class QTimer;
class UserProfileWidget;
class WebSocketClient;

// The room page shown after sign-in: the room list, the live area (the
// player for viewers, the presenter panel for "role.admin") and a column with
// the user card and the room's chat. It owns the chat socket client and
// starts playback on a double-click on a live room and, debounced, when the
// chat socket announces that the current room went live. GUI thread only.
class MainPanel : public QWidget
{
    Q_OBJECT
public:
    // Item data role of a room list item holding the room's id.
    static constexpr int RoomIdRole = Qt::UserRole + 100;

    explicit MainPanel(QWidget *parent = nullptr);
    ~MainPanel() override;

    void setupRoleWidget(const QStringList &roles);
    void enterRoom(const QString &roomId);
    // At logout: leaves the room's chat, drops a pending play and stops the
    // live area, so nothing runs on behalf of a user who signed out.
    void leaveRoom();
    QListWidget *roomList() const { return m_roomList; }

    WebSocketClient *chatClient() const { return m_chatClient; }
    ChatWindow *chatWindow() const { return m_chatWindow; }
    UserProfileWidget *userCard() const { return m_userCard; }
    LiveArea *liveArea() const { return m_liveWidget; }

    void onLiveStatus(const QString &message);
    void playPendingStream();
    void onConnectionStateChanged(bool connected);
    void onRoomDoubleClicked(QListWidgetItem *item);
    // Continuation of the room-record request made by a double-click on roomId.
    void handleRoomInfo(const HttpResponse &reply, const QString &roomId);

signals:
    void logoutClicked();
    // Relayed from the chat client: the service refused the session's token.
    void sessionRefused();

private:
    QString playUrl(const QString &roomId) const;

    QSplitter *m_splitter = nullptr;
    QWidget *m_liveContainer = nullptr;
    LiveArea *m_liveWidget = nullptr;  // in m_liveContainer; null before setupRoleWidget
    UserProfileWidget *m_userCard = nullptr;  // deleted first by the destructor
    ChatWindow *m_chatWindow = nullptr;
    QListWidget *m_roomList = nullptr;
    WebSocketClient *m_chatClient = nullptr;  // child; ChatWindow uses it, does not own it
    bool m_playing = false;  // guards playPendingStream against re-entry from play()
    // Counts leaveRoom() calls: a room-record reply requested before the last
    // one belongs to a user who has signed out and plays nothing.
    quint64 m_leaveCount = 0;
    QTimer *m_debounceTimer = nullptr;
    QString m_pendingStreamId;
};
