#pragma once

#include <QWidget>

#include <functional>

// What the room page asks of the widget in its live area: the viewer's
// player plays and stops stream URLs, the presenter's panel is told where to
// publish. The page only talks to this interface, so the player and the
// presenter panel plug in through the factory without touching the page.
//
// Implementations are widgets owned by the page's widget tree; every call is
// made on the GUI thread.
class LiveArea : public QWidget
{
    Q_OBJECT
public:
    enum class Role { Viewer, Presenter };
    using Factory = std::function<LiveArea *(Role role, QWidget *parent)>;

    explicit LiveArea(QWidget *parent = nullptr);
    ~LiveArea() override;

    virtual Role role() const = 0;

    // Viewer: replaces the current stream with url.
    virtual void play(const QString &url) = 0;
    // Viewer: stops the current stream, if any.
    virtual void stop() = 0;
    // Presenter: publish to liveUrl + "/" + liveName when the presenter starts.
    virtual void setPublishTarget(const QString &liveUrl, const QString &liveName) = 0;

    // Creates the live-area widget for role through the installed factory
    // (the placeholder when none is installed).
    static LiveArea *create(Role role, QWidget *parent);
    // Installs the factory used by create(); an empty one restores the placeholder.
    static void setFactory(Factory factory);
    // The installed factory (empty when none), so another can wrap it.
    static Factory factory();
};
