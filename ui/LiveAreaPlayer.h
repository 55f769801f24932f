#pragma once

#include "ui/LiveArea.h"

class PlayWidget;

// The viewer's live area: the player widget behind the room page's
// live-area interface.
class LiveAreaPlayer : public LiveArea
{
    Q_OBJECT
public:
    explicit LiveAreaPlayer(QWidget *parent = nullptr);
    ~LiveAreaPlayer() override;

    Role role() const override { return Role::Viewer; }
    void play(const QString &url) override;
    void stop() override;
    void setPublishTarget(const QString &liveUrl, const QString &liveName) override;

    PlayWidget *playWidget() const { return m_player; }

    // Makes LiveArea::create give viewers this player; presenters keep the
    // placeholder.
    static void installFactory();

private:
    PlayWidget *m_player = nullptr;
};
