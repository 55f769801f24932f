#pragma once

#include "network/HttpResponse.h"
#include "network/RoomListData.h"
#include "ui/TMainWindow.h"

#include <QVector>

#include <exception>

class QStackedWidget;
class QVBoxLayout;
class LoginWidget;
class MainPanel;

// The top-level window. Its page stack holds the login page and, after a
// successful sign-in, the room page; it owns the sign-in chain and logout.
class MainWindow : public TMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // For tests and for the page's owner: the current pages.
    QStackedWidget *pageStack() const { return m_stack; }
    LoginWidget *loginWidget() const { return m_login; }
    MainPanel *mainPanel() const { return m_mainPanel; }

    void onLoginRequested(const QString &username, const QString &password);
    void handleLoginResponse(const HttpResponse &reply);
    void fetchUserProfile();
    void handleUserProfile(const QVector<HttpResponse> &replies);
    void handleLoginFailure(const std::exception &e);
    void fetchRoomList();
    // Converts the reply on the calling thread, then lists the rooms; the
    // sign-in chain itself converts on a pool thread and calls showRoomList.
    void handleRoomList(const QVector<HttpResponse> &replies);
    void showRoomList(const RoomListData &page);
    // A room-list reply with a non-zero code (the service's refusal or a
    // failed transfer): logged, and shown while the page that asked is shown.
    void handleRoomListRefusal(const HttpResponse &reply);
    void handleRoomListFailure(const std::exception &e);
    void onLogout();
    // The service no longer takes the signed-in user's session: says so
    // (once per sign-in) while the room page is shown.
    void showSessionEnded();

private:
    QVBoxLayout *m_layout = nullptr;
    QStackedWidget *m_stack = nullptr;
    LoginWidget *m_login = nullptr;
    // Owned through the widget tree; replaced (and deleted) by each sign-in.
    MainPanel *m_mainPanel = nullptr;
    // The session-ended tip has been shown since the last sign-in.
    bool m_sessionEndShown = false;
};
