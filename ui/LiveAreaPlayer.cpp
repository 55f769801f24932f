/*
 * Forwards the viewer's play and stop requests to an embedded player widget.
 */
#include "ui/LiveAreaPlayer.h"

#include "player/PlayWidget.h"
#include "player/PlayerController.h"

#include <QVBoxLayout>

LiveAreaPlayer::LiveAreaPlayer(QWidget *parent)
    : LiveArea(parent)
    , m_player(new PlayWidget(this))
{
    setObjectName(QStringLiteral("live-area-player"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_player);
}

LiveAreaPlayer::~LiveAreaPlayer() = default;

void LiveAreaPlayer::play(const QString &url)
{
    m_player->play(url);
}

void LiveAreaPlayer::stop()
{
    // Without a controller there is nothing to stop.
    if (PlayerController *controller = m_player->controller())
        controller->stopPlay();
}

void LiveAreaPlayer::setPublishTarget(const QString &, const QString &)
{
    // A viewer publishes nothing.
}

void LiveAreaPlayer::installFactory()
{
    // Replaces whatever factory was installed, so one that wraps this one must be installed
    // afterwards. Null for a presenter makes LiveArea::create use the placeholder.
    LiveArea::setFactory([](Role role, QWidget *parent) -> LiveArea * {
        return role == Role::Viewer ? new LiveAreaPlayer(parent) : nullptr;
    });
}
