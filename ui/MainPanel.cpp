/*
 * Ties the room list, the live area and the chat together and decides when a viewer's stream
 * starts. A double-clicked room is looked up and played at once if it is live, while a live-status
 * message from the chat socket goes through a 500 ms timer first. Both paths need the live widget
 * that setupRoleWidget creates, and both act for viewers only. leaveRoom cancels both: it stops
 * the timer and raises a counter against which late replies are checked.
 */
#include "ui/MainPanel.h"

#include "network/Api.h"
#include "network/AppEvent.h"
#include "network/DeploymentSettings.h"
#include "network/LogText.h"
#include "network/WebSocketClient.h"
#include "support/Promise.h"
#include "ui/BubbleTip.h"
#include "ui/ChatWindow.h"
#include "ui/DisplayText.h"
#include "ui/LiveArea.h"
#include "ui/MaskOverlay.h"
#include "ui/UserProfileWidget.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Stream URLs go to the log without any user-info they may carry.
QString forLog(const QString &url)
{
    return QUrl(url).toDisplayString(QUrl::RemoveUserInfo);
}

} // namespace

MainPanel::MainPanel(QWidget *parent)
    : QWidget(parent)
{
    m_debounceTimer = new QTimer(this);
    // Each start() begins the 500 ms again: status messages at 0 and 300 ms lead to one playback,
    // at 800 ms.
    m_debounceTimer->setSingleShot(true);
    m_debounceTimer->setInterval(500);
    connect(m_debounceTimer, &QTimer::timeout, this, &MainPanel::playPendingStream);

    m_userCard = new UserProfileWidget(this);
    m_chatClient = new WebSocketClient(this);
    m_chatWindow = new ChatWindow(m_chatClient, this);
    m_chatWindow->setMinimumWidth(400);

    // Created without a parent; the splitter takes ownership when the column is added.
    auto *rightColumn = new QWidget;
    auto *rightLayout = new QVBoxLayout(rightColumn);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_userCard, 0);
    rightLayout->addWidget(m_chatWindow, 1);

    m_roomList = new QListWidget;
    m_roomList->setObjectName(QStringLiteral("room-list"));
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_liveContainer = new QWidget;
    m_splitter->addWidget(m_roomList);
    m_splitter->addWidget(m_liveContainer);
    m_splitter->addWidget(rightColumn);
    m_splitter->setStretchFactor(0, 10);
    m_splitter->setStretchFactor(1, 60);
    m_splitter->setStretchFactor(2, 30);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_splitter, 1);

    connect(AppEvent::instance(), &AppEvent::connectionStateChanged, this,
            &MainPanel::onConnectionStateChanged);
    connect(m_roomList, &QListWidget::itemDoubleClicked, this, &MainPanel::onRoomDoubleClicked);
    connect(m_userCard, &UserProfileWidget::logoutClicked, this, &MainPanel::logoutClicked);
    connect(m_chatClient, &WebSocketClient::liveStatus, this, &MainPanel::onLiveStatus);
    connect(m_chatClient, &WebSocketClient::sessionRefused, this, &MainPanel::sessionRefused);
}

MainPanel::~MainPanel()
{
    delete m_userCard;
    // onConnectionStateChanged tests this pointer, so it must not keep pointing at the deleted
    // card.
    m_userCard = nullptr;
    // The children are destroyed after this body, when this object is no
    // longer a MainPanel: the chat client's closing disconnection must not
    // reach a slot of this page through the session object.
    disconnect(AppEvent::instance(), nullptr, this, nullptr);
    m_debounceTimer->stop();
}

// A room id of "a/b" ends the URL in /stream/V1/a%2Fb, so its slash does not add a segment.
QString MainPanel::playUrl(const QString &roomId) const
{
    // The id becomes one path segment of the stream URL, whatever it holds.
    return DeploymentSettings::streamServerBase() + QStringLiteral("/stream/V1/")
        + QString::fromLatin1(QUrl::toPercentEncoding(roomId));
}

void MainPanel::setupRoleWidget(const QStringList &roles)
{
    const bool presenter = roles.contains(QStringLiteral("role.admin"));
    LiveArea *area =
        LiveArea::create(presenter ? LiveArea::Role::Presenter : LiveArea::Role::Viewer, this);

    if (m_liveWidget) {
        // Detached now so that it leaves the page at once, while the deletion itself waits for the
        // event loop.
        m_liveWidget->setParent(nullptr);
        m_liveWidget->deleteLater();
    }

    m_liveWidget = area;
    area->setParent(m_liveContainer);
    // A widget accepts a new layout only when it has none, so the old one is emptied and deleted
    // first.
    if (QLayout *old = m_liveContainer->layout()) {
        while (QLayoutItem *item = old->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->setParent(nullptr);
            delete item;
        }
        delete old;
    }
    auto *layout = new QVBoxLayout(m_liveContainer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    // A widget added to a parent that is already visible stays hidden until it is shown.
    area->show();

    // Reads the session object and not the roles argument, so the session must already hold the
    // new user's roles and name.
    m_roomList->setVisible(!AppEvent::instance()->hasRole(QStringLiteral("role.admin")));
    m_userCard->setUserName(AppEvent::instance()->username());
}

// Only a presenter's live area is prepared here. A viewer's stream starts from a double-click or a
// status message.
void MainPanel::enterRoom(const QString &roomId)
{
    if (m_liveWidget && m_liveWidget->role() == LiveArea::Role::Presenter) {
        // The id becomes one path segment of the publish URL, whatever it holds.
        m_liveWidget->setPublishTarget(DeploymentSettings::streamServerBase() + QStringLiteral("/stream/V1"),
                                       QString::fromLatin1(QUrl::toPercentEncoding(roomId)));
    }
    m_chatWindow->joinRoom(roomId);
}

void MainPanel::leaveRoom()
{
    // Makes room lookups still under way stale: one sent at count 2 finds 3 when its reply arrives
    // and is ignored.
    ++m_leaveCount;
    m_debounceTimer->stop();
    m_pendingStreamId.clear();
    m_chatClient->disconnectFromRoom();
    if (m_liveWidget)
        m_liveWidget->stop();
}

void MainPanel::onRoomDoubleClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString id = item->data(RoomIdRole).toString();
    if (!m_liveWidget || m_liveWidget->role() != LiveArea::Role::Viewer)
        return;

    // Taken down in the finally step, which runs on success and failure alike and uses nothing of
    // the page, so it works even if the page is gone.
    MaskOverlay::instance()->showMask(nullptr, 0, 0, {});
    // The reply may arrive after a new sign-in replaced this page (or its
    // player): the continuation then does nothing.
    QPointer<MainPanel> self(this);
    QPointer<LiveArea> player(m_liveWidget);
    const quint64 leaveCount = m_leaveCount;
    QtPromise::resolve(Api::getRoomInfo(id))
        .then([self, player, id, leaveCount](const HttpResponse &reply) {
            if (self && player && self->m_leaveCount == leaveCount)
                self->handleRoomInfo(reply, id);
        })
        .finally([] { MaskOverlay::instance()->hideMask(nullptr); });
}

void MainPanel::handleRoomInfo(const HttpResponse &reply, const QString &roomId)
{
    qDebug().noquote() << reply.code << LogText::prefix(reply.data) << LogText::prefix(reply.msg);
    if (reply.code != 0) {
        BubbleTip::showTip(this, DisplayText::replyMessage(reply), 0, 3000, 4);
        return;
    }
    const RoomInfo room = roomInfoFromJson(reply.data.toObject());
    qDebug() << "roomInfo.liveStatus.has_value()" << room.liveStatus.has_value();
    // The status is optional: a room without one, or with a value other than 1, starts nothing and
    // shows no tip.
    if (room.liveStatus.has_value() && *room.liveStatus == 1 && m_liveWidget
        && m_liveWidget->role() == LiveArea::Role::Viewer) {
        const QString url = playUrl(roomId);
        qDebug() << "open" << forLog(url);
        m_liveWidget->play(url);
    }
}

void MainPanel::onLiveStatus(const QString &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qDebug() << "[MainPanel] liveStatus: 解析失败" << error.errorString();
        return;
    }
    // A missing or non-numeric value becomes 0 and is logged as unknown.
    const int status = document.object().value(QStringLiteral("liveStatus")).toInt(0);
    if (status == 1) {
        qDebug() << "[MainPanel] liveStatus: 直播中" << m_chatWindow;
        if (m_chatWindow) {
            // The room is noted when the message arrives, not when the timer fires.
            m_pendingStreamId = m_chatClient->roomId();
            m_debounceTimer->start();
        }
    } else if (status == 2) {
        qDebug() << "[MainPanel] liveStatus: 未开播";
    } else {
        qDebug() << "[MainPanel] liveStatus: 未知状态" << status;
    }
}

void MainPanel::playPendingStream()
{
    if (m_pendingStreamId.isEmpty() || !m_chatWindow)
        return;
    if (m_liveWidget && m_liveWidget->role() == LiveArea::Role::Viewer && !m_playing) {
        // Blocks a second start if this slot is entered again while play() is still running.
        m_playing = true;
        qDebug() << "[MainPanel] 防抖处理后开始播放:" << m_pendingStreamId;
        m_liveWidget->play(playUrl(m_pendingStreamId));
        m_playing = false;
    }
    // Cleared even when nothing was played, so a later timeout cannot start an outdated room.
    m_pendingStreamId.clear();
}

void MainPanel::onConnectionStateChanged(bool connected)
{
    if (m_userCard)
        m_userCard->setStatusText(connected ? QStringLiteral("在线") : QStringLiteral("离线"));
}
