#pragma once

#include <QPointer>
#include <QWidget>

struct ChatMessage;
class BubbleTip;
class ChatView;
class QLineEdit;
class WebSocketClient;

// The chat of the current room: the message list above an input line with a
// send button, wired to the room page's chat socket client. The client is not
// owned: the room page owns it and keeps it alive as long as this widget.
class ChatWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ChatWindow(WebSocketClient *client, QWidget *parent = nullptr);
    ~ChatWindow() override;

    // Leaves the current room and joins roomId (the configured default room
    // when roomId is empty).
    void joinRoom(const QString &roomId);
    void sendMessage();
    void onMessageReceived(const ChatMessage &message);
    void chooseImage();
    void chooseFile();

    ChatView *chatView() const { return m_chatView; }
    QLineEdit *input() const { return m_input; }

private:
    ChatView *m_chatView = nullptr;
    QLineEdit *m_input = nullptr;
    // Not owned. The room page deletes its client before this widget, so the
    // reference must not dangle in between.
    QPointer<WebSocketClient> m_client;
    // The tip saying a line was not sent, while it shows: pressing Return
    // again meanwhile does not pile up more of them.
    QPointer<BubbleTip> m_notSentTip;
};
