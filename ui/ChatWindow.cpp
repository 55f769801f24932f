/*
 * Connects the chat view and an input line to one WebSocket client. Received messages go by their
 * type to the matching kind of row; typed text goes to the client first and appears in the view
 * only once the client has taken it. The client may be null: the window still opens, but joining a
 * room does nothing and sending shows the not-connected tip.
 */
#include "ui/ChatWindow.h"

#include "network/AppEvent.h"
#include "network/ChatMessage.h"
#include "network/DeploymentSettings.h"
#include "network/LogText.h"
#include "network/WebSocketClient.h"
#include "ui/BubbleTip.h"
#include "ui/ChatView.h"

#include <QDebug>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ChatWindow::ChatWindow(WebSocketClient *client, QWidget *parent)
    : QWidget(parent)
    , m_chatView(new ChatView(this))
    , m_input(new QLineEdit(this))
    , m_client(client)
{
    setWindowTitle(QStringLiteral("气泡消息示例"));
    resize(800, 600);

    m_input->setPlaceholderText(QStringLiteral("输入消息..."));
    auto *sendButton = new QPushButton(QStringLiteral("发送"), this);
    sendButton->setObjectName(QStringLiteral("send-button"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_chatView);
    auto *inputRow = new QHBoxLayout;
    inputRow->addWidget(m_input);
    inputRow->addWidget(sendButton);
    layout->addLayout(inputRow);

    // Not offered yet: created hidden and placed in no layout.
    auto *imageButton = new QPushButton(QStringLiteral("图片"), this);
    auto *fileButton = new QPushButton(QStringLiteral("文件"), this);
    auto *recallButton = new QPushButton(QStringLiteral("撤回"), this);
    imageButton->hide();
    fileButton->hide();
    recallButton->hide();

    connect(sendButton, &QPushButton::clicked, this, &ChatWindow::sendMessage);
    connect(m_input, &QLineEdit::returnPressed, this, &ChatWindow::sendMessage);
    connect(imageButton, &QPushButton::clicked, this, &ChatWindow::chooseImage);
    connect(fileButton, &QPushButton::clicked, this, &ChatWindow::chooseFile);
    connect(recallButton, &QPushButton::clicked, this, [] {});

    // The window is the context object of these connections, so Qt drops them when it is destroyed
    // and a client that outlives it no longer calls into it.
    if (client) {
        connect(client, &WebSocketClient::messageReceived, this, &ChatWindow::onMessageReceived);
        connect(client, &WebSocketClient::errorOccurred, this,
                [](const QString &error) { qDebug() << error; });
        // The room page learns the connection state through the session object.
        connect(client, &WebSocketClient::connectionStateChanged, this,
                [](bool connected) { emit AppEvent::instance()->connectionStateChanged(connected); });
    }
}

ChatWindow::~ChatWindow() = default;

void ChatWindow::joinRoom(const QString &roomId)
{
    if (!m_client)
        return;
    const QString room = roomId.isEmpty() ? DeploymentSettings::defaultChatRoomId() : roomId;
    // The current room is left before the new one is checked, so a call that finds no room to join
    // still ends the old connection.
    m_client->disconnectFromRoom();
    // No room and no default room configured: stay out until a room is entered,
    // rather than knock at the chat endpoint with an empty room.
    if (room.isEmpty()) {
        qDebug() << "joinRoom: no room to join";
        return;
    }
    m_client->connectToRoom(room);
}

void ChatWindow::sendMessage()
{
    const QString text = m_input->text().trimmed();
    if (text.isEmpty())
        return;
    // A line the socket did not take is not shown as sent: it stays in the
    // input for another try, and the tip says why.
    if (!m_client || !m_client->sendMessage(text, QStringLiteral("room"))) {
        // While a tip is still set no second one is opened, so pressing Enter repeatedly does not
        // stack them.
        if (!m_notSentTip)
            m_notSentTip = BubbleTip::showTip(this, QStringLiteral("未连接到聊天室，消息未发送"), 1, 3000, 3);
        return;
    }
    // The user's own line is added here, straight after the client takes it, without waiting for
    // anything to come back. The input is cleared only on this path.
    m_chatView->addMessage(text, QString(), AppEvent::instance()->username(), false);
    m_input->clear();
}

void ChatWindow::onMessageReceived(const ChatMessage &message)
{
    qDebug().noquote() << LogText::prefix(message.content);
    switch (message.type) {
    case 0:
        m_chatView->addMessage(message.content, QString(), message.senderName, true);
        break;
    case 1:
        m_chatView->addMessage(message.content, QString(), message.senderName, false);
        break;
    // Any type other than 0 or 1 is shown as a system line, so an unexpected value such as 7 still
    // reaches the user, without a sender name.
    default:
        m_chatView->addSystemMessage(message.content);
        break;
    }
}

void ChatWindow::chooseImage()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择图片"), QString(),
                                                      QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp)"));
    // The path is empty when the user cancels the dialog.
    if (!path.isEmpty()) {
        const QImage image(path);
        Q_UNUSED(image)
    }
}

void ChatWindow::chooseFile()
{
    QFileDialog::getOpenFileName(this, QStringLiteral("选择文件"));
}
