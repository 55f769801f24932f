/*
 * Shows and logs the last request made of a live area without playing or publishing anything. Each
 * request rewrites the whole label from the role's idle text, so stop leaves just that text.
 */
#include "ui/LiveAreaPlaceholder.h"

#include <QDebug>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString idleText(LiveArea::Role role)
{
    return role == LiveArea::Role::Presenter ? QStringLiteral("直播面板") : QStringLiteral("播放器");
}

// Shown and logged without any user-info the URL may carry.
QString withoutUserInfo(const QString &url)
{
    // For example, user:pw@host in a URL is shown as host.
    return QUrl(url).toDisplayString(QUrl::RemoveUserInfo);
}

} // namespace

LiveAreaPlaceholder::LiveAreaPlaceholder(Role role, QWidget *parent)
    : LiveArea(parent)
    , m_role(role)
    , m_label(new QLabel(idleText(role), this))
{
    setObjectName(QStringLiteral("live-area-placeholder"));
    m_label->setAlignment(Qt::AlignCenter);
    // The label shows URLs from outside; as plain text, markup in them is not interpreted.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
}

LiveAreaPlaceholder::~LiveAreaPlaceholder() = default;

void LiveAreaPlaceholder::play(const QString &url)
{
    const QString shown = withoutUserInfo(url);
    qDebug() << "[LiveArea] play" << shown;
    m_label->setText(idleText(m_role) + QLatin1Char('\n') + shown);
}

void LiveAreaPlaceholder::stop()
{
    qDebug() << "[LiveArea] stop";
    m_label->setText(idleText(m_role));
}

void LiveAreaPlaceholder::setPublishTarget(const QString &liveUrl, const QString &liveName)
{
    // Joined before stripping, because the user-info sits in liveUrl.
    const QString shown = withoutUserInfo(liveUrl + QLatin1Char('/') + liveName);
    qDebug() << "[LiveArea] publish target" << shown;
    m_label->setText(idleText(m_role) + QLatin1Char('\n') + shown);
}
