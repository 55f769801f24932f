#include "app/MainWindow.h"

#include "network/Api.h"
#include "network/AppEvent.h"
#include "network/LogText.h"
#include "network/RoomInfo.h"
#include "network/UserInfo.h"
#include "support/Promise.h"
#include "ui/BubbleTip.h"
#include "ui/DisplayText.h"
#include "ui/LoginWidget.h"
#include "ui/MainPanel.h"
#include "ui/MaskOverlay.h"

#include <QDebug>
#include <QJsonObject>
#include <QListWidget>
#include <QNetworkReply>
#include <QPointer>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <stdexcept>

namespace {

// Longer than a request's tip: the session ends while the user may be
// watching, not right after something they did.
constexpr int SessionEndedTipMs = 10000;

// Room list items carry the room id under this role.
constexpr int RoomIdRole = Qt::UserRole + 100;

void showRequestFailure(QWidget *window, const std::exception &e)
{
    BubbleTip::showTip(window, QString("请求失败: %1").arg(QString::fromLocal8Bit(e.what())), 0,
                       3000, 3);
}

// The room-list step's work that grows with the reply: logging it (bounded)
// and converting its records (at most MaxRoomsPerList). Thread-safe; the
// sign-in chain runs it on a pool thread so that a long list never holds up
// the window.
RoomListData readRoomList(const HttpResponse &reply)
{
    qDebug().noquote() << "访问房间:" << LogText::prefix(reply.data) << LogText::prefix(reply.body)
                       << LogText::prefix(reply.msg);
    // A refusal's data is no room list.
    if (reply.code != 0)
        return RoomListData();
    const RoomListData page = roomListDataFromJson(reply.data.toObject());
    qDebug() << "rooms:" << page.data.size();
    return page;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : TMainWindow(parent)
{
    setWindowTitle("test");

    auto *central = new QWidget(this);
    setCentralWidget(central);
    m_layout = new QVBoxLayout(central);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_stack = new QStackedWidget(central);
    m_layout->addWidget(m_stack);

    m_login = new LoginWidget(this);
    m_stack->addWidget(m_login);

    connect(m_login, &LoginWidget::loginRequested, this, &MainWindow::onLoginRequested);
    // Emitted on a request thread by a refresh that failed; queued to here.
    connect(AppEvent::instance(), &AppEvent::loginExpired, this, [this](bool expired) {
        if (expired)
            showSessionEnded();
    });

    resize(1280, 600);
    m_stack->setCurrentWidget(m_login);
}

void MainWindow::onLoginRequested(const QString &username, const QString &password)
{
    const QString user = username;
    const QString pass = password;
    QPointer<MainWindow> self(this);
    auto promise = QtPromise::resolve(Api::login(user, pass));
    MaskOverlay::instance()->showMask(m_stack, 0, 0, {});
    promise
        .then([self](const HttpResponse &reply) {
            if (self)
                self->handleLoginResponse(reply);
        })
        .finally([] { MaskOverlay::instance()->hideMask(nullptr); });
}

void MainWindow::handleLoginResponse(const HttpResponse &reply)
{
    // Neither the reply's data nor the token goes to the log.
    qDebug().noquote() << "login reply:" << reply.code << LogText::prefix(reply.msg);
    if (reply.code != 0) {
        BubbleTip::showTip(this, DisplayText::replyMessage(reply), 0, 3000, 4);
        return;
    }
    if (!reply.data.isObject())
        return;
    const QJsonValue token = reply.data.toObject().value("token");
    AppEvent::instance()->setToken(token.isString() ? token.toString() : QString());
    fetchUserProfile();
}

void MainWindow::fetchUserProfile()
{
    QPointer<MainWindow> self(this);
    auto info = QtPromise::resolve(Api::getUserInfo());
    auto perm = QtPromise::resolve(Api::getUserPerm());
    QtPromise::all(QVector<QtPromise::QPromise<HttpResponse>>{info, perm})
        .then([self](const QVector<HttpResponse> &replies) {
            if (self)
                self->handleUserProfile(replies);
        })
        .fail([self](const std::exception &e) {
            if (self)
                self->handleLoginFailure(e);
        });
}

void MainWindow::handleUserProfile(const QVector<HttpResponse> &replies)
{
    const HttpResponse info = replies.value(0);
    const HttpResponse perm = replies.value(1);

    qDebug().noquote() << "用户信息:" << info.code << LogText::prefix(info.data) << LogText::prefix(info.msg);
    const UserInfo user = userInfoFromJson(info.data);
    qDebug().noquote() << "访问代码:" << perm.code << LogText::prefix(perm.data) << LogText::prefix(perm.msg);
    if (info.code == 0 && perm.code == 0)
        qDebug() << "所有请求成功完成";
    qDebug().noquote() << "当前角色:" << LogText::prefix(user.roleName);
    qDebug().noquote() << "当前ID:" << LogText::prefix(user.userId);

    AppEvent *session = AppEvent::instance();
    // Refused user information (401), or a token the refresh could not
    // renew: going on would leave a window signed in to nothing.
    const bool refused = info.code == QNetworkReply::AuthenticationRequiredError;
    if (refused || session->token().isEmpty()) {
        session->setToken(QString());
        const QString reason = refused ? info.msg : (perm.code != 0 ? perm.msg : QStringLiteral("登录已失效"));
        handleLoginFailure(std::runtime_error(reason.toLocal8Bit().toStdString()));
        return;
    }
    session->setRoles(user.roleName);
    session->setUserId(user.userId);
    session->setUsername(user.username);

    // The previous page (if any) goes first: its destructor closes its chat
    // socket and stops its live area before the new page connects.
    if (m_mainPanel) {
        delete m_mainPanel;
        m_mainPanel = nullptr;
    }
    m_mainPanel = new MainPanel(this);
    m_stack->addWidget(m_mainPanel);
    m_sessionEndShown = false;
    connect(m_mainPanel, &MainPanel::logoutClicked, this, &MainWindow::onLogout);
    connect(m_mainPanel, &MainPanel::sessionRefused, this, &MainWindow::showSessionEnded);
    m_mainPanel->setupRoleWidget(user.roleName);
    m_stack->setCurrentWidget(m_mainPanel);
    fetchRoomList();
}

void MainWindow::handleLoginFailure(const std::exception &e)
{
    AppEvent *session = AppEvent::instance();
    session->setRoles({});
    session->setUserId(QString());
    qWarning() << "登录后处理失败:" << e.what();
    showRequestFailure(this, e);
}

void MainWindow::fetchRoomList()
{
    QPointer<MainWindow> self(this);
    // The list belongs to the page that asked for it: a later sign-in may have
    // replaced that page by the time the reply is back.
    QPointer<MainPanel> page(m_mainPanel);
    auto list = QtPromise::resolve(Api::getRoomList(RoomInfo{}, 1, 100));
    QtPromise::all(QVector<QtPromise::QPromise<HttpResponse>>{list})
        .then([self, page](const QVector<HttpResponse> &replies) {
            const HttpResponse reply = replies.value(0);
            if (reply.code != 0 && self && page && page == self->m_mainPanel)
                self->handleRoomListRefusal(reply);
            return QtPromise::resolve(QtConcurrent::run(QThreadPool::globalInstance(), &readRoomList, reply));
        })
        .then([self, page](const RoomListData &rooms) {
            if (self && page && page == self->m_mainPanel)
                self->showRoomList(rooms);
        })
        .fail([self](const std::exception &e) {
            if (self)
                self->handleRoomListFailure(e);
        });
}

void MainWindow::handleRoomList(const QVector<HttpResponse> &replies)
{
    const HttpResponse reply = replies.value(0);
    if (reply.code != 0)
        handleRoomListRefusal(reply);
    showRoomList(readRoomList(reply));
}

void MainWindow::handleRoomListRefusal(const HttpResponse &reply)
{
    qWarning().noquote() << "[异常]获取房间失败:" << reply.code << LogText::prefix(reply.msg);
    // Signed out meanwhile: the refusal concerns a page nobody looks at.
    if (!m_mainPanel || m_stack->currentWidget() != m_mainPanel)
        return;
    BubbleTip::showTip(this, DisplayText::replyMessage(reply), 0, 3000, 4);
}

void MainWindow::showRoomList(const RoomListData &page)
{
    const QList<RoomInfo> &rooms = page.data;
    // Signed out while the list was on its way: entering a room now would
    // join its chat again on behalf of a user who has left.
    if (!m_mainPanel || m_stack->currentWidget() != m_mainPanel)
        return;

    QListWidget *list = m_mainPanel->roomList();
    for (const RoomInfo &room : rooms) {
        if (!room.name)
            continue;
        auto *item = new QListWidgetItem(DisplayText::clip(*room.name, DisplayText::MaxNameChars), list);
        item->setData(RoomIdRole, room.id.value_or(QString()));
    }
    if (!rooms.isEmpty()) {
        list->setCurrentRow(0);
        m_mainPanel->enterRoom(rooms.first().id.value_or(QString()));
    }
}

void MainWindow::handleRoomListFailure(const std::exception &e)
{
    qWarning() << "[异常]获取房间失败:" << e.what();
    showRequestFailure(this, e);
}

void MainWindow::showSessionEnded()
{
    // Before sign-in has built the room page, or after logout, there is no
    // session of the user's to report; the sign-in chain reports its own
    // failures. The chat keeps retrying and may be refused again and again:
    // one tip per sign-in says it.
    if (!m_mainPanel || m_stack->currentWidget() != m_mainPanel || m_sessionEndShown)
        return;
    m_sessionEndShown = true;
    qWarning() << "[MainWindow] 会话已结束，请重新登录";
    BubbleTip::showTip(this, QStringLiteral("会话已结束，请重新登录"), 0, SessionEndedTipMs, 3);
}

void MainWindow::onLogout()
{
    AppEvent *session = AppEvent::instance();
    session->setToken(QString());
    session->setTokenExpiry(0);
    session->setRoles({});
    session->setUserId(QString());
    if (m_mainPanel)
        m_mainPanel->leaveRoom();
    m_stack->setCurrentWidget(m_login);
}
