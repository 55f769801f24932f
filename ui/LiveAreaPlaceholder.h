#pragma once

#include "ui/LiveArea.h"

class QLabel;

// Stands in the live area until the player and the presenter panel are
// available: it shows which role it stands for and what it was last asked.
class LiveAreaPlaceholder : public LiveArea
{
    Q_OBJECT
public:
    explicit LiveAreaPlaceholder(Role role, QWidget *parent = nullptr);
    ~LiveAreaPlaceholder() override;

    Role role() const override { return m_role; }
    void play(const QString &url) override;
    void stop() override;
    void setPublishTarget(const QString &liveUrl, const QString &liveName) override;

private:
    Role m_role;
    QLabel *m_label = nullptr;
};
