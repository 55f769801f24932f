#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

// An X server of the test's own (Xvfb) of a given screen size and with
// extra server options (say {"-extension", "MIT-SHM"} to leave shared-memory
// images out), for what must run against another display than the suite's
// 1920x1080 one. The code under test finds it through $DISPLAY, which points
// at it from start() until the object goes (the previous value is put back
// then). The test's own windows stay on the display its application opened.
class TestXServer {
public:
    explicit TestXServer(const QSize &size, const QStringList &options = {});
    ~TestXServer();
    TestXServer(const TestXServer &) = delete;
    TestXServer &operator=(const TestXServer &) = delete;

    // Starts the server on a free display number (the server picks it and
    // says which) and points $DISPLAY at it. False with the reason.
    bool start(QString *error);
    QString display() const { return m_display; }
    // The object's own connection to the server, for drawing on it; owned
    // here, valid from a successful start() until the object goes.
    xcb_connection_t *connection() const { return m_connection; }

    // Stops the server's process (SIGSTOP) so that it answers nothing, as a
    // hung server would, and lets it go on (SIGCONT).
    void freeze();
    void thaw();

private:
    QSize m_size;
    QStringList m_options;
    QProcess m_server;
    QString m_display;
    xcb_connection_t *m_connection = nullptr; // keeps the server up
    QByteArray m_previousDisplay;
    bool m_hadDisplay = false;
    bool m_frozen = false;
};
