#pragma once

#include "ui/LiveArea.h"

class AvRecorder;

// The presenter's live area: the live-streaming and recording panel behind
// the room page's live-area interface. Entering a room tells the panel where
// to publish.
class LiveAreaPresenter : public LiveArea
{
    Q_OBJECT
public:
    explicit LiveAreaPresenter(QWidget *parent = nullptr);
    ~LiveAreaPresenter() override;

    Role role() const override { return Role::Presenter; }
    void play(const QString &url) override;
    void stop() override;
    void setPublishTarget(const QString &liveUrl, const QString &liveName) override;

    AvRecorder *panel() const { return m_panel; }

    // Makes LiveArea::create give presenters this panel; viewers keep what
    // the factory installed before gives them.
    static void installFactory();

private:
    AvRecorder *m_panel = nullptr;
};
