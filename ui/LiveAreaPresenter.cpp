#include "ui/LiveAreaPresenter.h"

#include "AvRecorder/AvRecorder.h"
#include "AvRecorder/AvRecorderSettings.h"

#include <QVBoxLayout>

LiveAreaPresenter::LiveAreaPresenter(QWidget *parent)
    : LiveArea(parent)
    , m_panel(new AvRecorder(this))
{
    setObjectName(QStringLiteral("live-area-presenter"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panel);
}

// The panel's destructor ends any recording or live stream with complete files.
LiveAreaPresenter::~LiveAreaPresenter() = default;

void LiveAreaPresenter::play(const QString &)
{
    // A presenter plays nothing.
}

void LiveAreaPresenter::stop()
{
    // Nothing plays; the presenter's own outputs run until the presenter
    // stops them or the page goes.
}

void LiveAreaPresenter::setPublishTarget(const QString &liveUrl, const QString &liveName)
{
    AvRecorderSettings settings;
    settings.liveUrl = liveUrl.toStdString();
    settings.liveName = liveName.toStdString();
    m_panel->applySettings(settings);
}

void LiveAreaPresenter::installFactory()
{
    LiveArea::setFactory([previous = LiveArea::factory()](Role role, QWidget *parent) -> LiveArea * {
        if (role == Role::Presenter)
            return new LiveAreaPresenter(parent);
        return previous ? previous(role, parent) : nullptr;
    });
}
