#include "ui/MainPanel.h"

#include "network/AppEvent.h"
#include "network/WebSocketClient.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

MainPanel::MainPanel(QWidget *parent)
    : QWidget(parent)
{
    m_chatClient = new WebSocketClient(this);
    m_roomList = new QListWidget(this);
    m_roomList->setObjectName("room-list");
    m_status = new QLabel(this);
    auto *logout = new QPushButton(tr("Logout"), this);
    logout->setObjectName("logout-button");

    auto *side = new QVBoxLayout;
    side->addWidget(m_status);
    side->addWidget(logout);
    side->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_roomList, 1);
    layout->addLayout(side, 3);

    connect(logout, &QPushButton::clicked, this, &MainPanel::logoutClicked);
    connect(m_chatClient, &WebSocketClient::connectionStateChanged, this,
            [this](bool connected) { m_status->setText(connected ? "在线" : "离线"); });
}

MainPanel::~MainPanel() = default;

void MainPanel::setupRoleWidget(const QStringList &)
{
    m_roomList->setVisible(!AppEvent::instance()->hasRole("role.admin"));
}

void MainPanel::enterRoom(const QString &roomId)
{
    m_chatClient->disconnectFromRoom();
    m_chatClient->connectToRoom(roomId);
}

void MainPanel::leaveRoom()
{
    m_chatClient->disconnectFromRoom();
}
