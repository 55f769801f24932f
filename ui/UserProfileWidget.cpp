/*
 * Builds a small card with an avatar, two text lines and two icon buttons, and forwards the button
 * clicks as signals. The labels are the only storage: the setters write to them and the getters
 * read them back. Until the setters are called, the card shows placeholder texts and a grey disc.
 * The child widgets are parented to the card, so Qt deletes them with it.
 */
#include "ui/UserProfileWidget.h"

#include "ui/DisplayText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

UserProfileWidget::UserProfileWidget(QWidget *parent)
    : QWidget(parent)
    , m_avatarLabel(new QLabel(this))
    , m_nameLabel(new QLabel(this))
    , m_statusLabel(new QLabel(this))
    , m_settingsButton(new QPushButton(this))
    , m_logoutButton(new QPushButton(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(5);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    m_avatarLabel->setFixedSize(48, 48);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    // Scales the 64 pixel picture down to the fixed 48 pixel label.
    m_avatarLabel->setScaledContents(true);
    m_avatarLabel->setCursor(Qt::PointingHandCursor);
    top->addWidget(m_avatarLabel);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    QFont nameFont = m_nameLabel->font();
    // 75 is bold on the 0 to 99 weight scale of Qt 5.
    nameFont.setWeight(75);
    // A font is sized in points or in pixels, and the unused measure reads -1. Enlarging the one
    // in use makes the name one step bigger, for example 9 points to 10.
    if (nameFont.pointSize() > 0)
        nameFont.setPointSize(nameFont.pointSize() + 1);
    else if (nameFont.pixelSize() > 0)
        nameFont.setPixelSize(nameFont.pixelSize() + 1);
    m_nameLabel->setFont(nameFont);
    // Names come from the service: never let a label interpret them as markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setTextFormat(Qt::PlainText);
    texts->addWidget(m_nameLabel);
    texts->addWidget(m_statusLabel);
    top->addLayout(texts, 1);
    outer->addLayout(top);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    m_settingsButton->setObjectName(QStringLiteral("settings-button"));
    m_settingsButton->setFlat(true);
    m_settingsButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_settingsButton->setToolTip(QStringLiteral("设置"));
    m_logoutButton->setObjectName(QStringLiteral("logout-button"));
    m_logoutButton->setFlat(true);
    m_logoutButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    m_logoutButton->setToolTip(QStringLiteral("退出登录"));
    buttons->addWidget(m_settingsButton);
    buttons->addWidget(m_logoutButton);
    outer->addLayout(buttons);
    // Takes up spare height, so the rows stay together at the top.
    outer->addStretch();

    connect(m_avatarLabel, &QLabel::linkActivated, this, &UserProfileWidget::profileClicked);
    connect(m_settingsButton, &QPushButton::clicked, this, &UserProfileWidget::settingsClicked);
    connect(m_logoutButton, &QPushButton::clicked, this, &UserProfileWidget::logoutClicked);

    m_nameLabel->setText(QStringLiteral("用户名"));
    m_statusLabel->setText(QStringLiteral("在线"));

    QPixmap disc(64, 64);
    // A new pixmap has undefined content; clearing it keeps the corners outside the circle
    // transparent.
    disc.fill(Qt::transparent);
    {
        QPixmap grey(64, 64);
        grey.fill(Qt::gray);
        // The inner block ends the painter before the pixmap is handed to the label; a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&disc);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addEllipse(0, 0, 64, 64);
        painter.setClipPath(clip);
        painter.drawPixmap(0, 0, grey);
    }
    m_avatarLabel->setPixmap(disc);

    setMaximumHeight(165);
}

UserProfileWidget::~UserProfileWidget() = default;

void UserProfileWidget::setUserName(const QString &name)
{
    // The name goes through the clip helper with the name limit, so userName() returns the
    // displayed text, which can differ from the argument.
    m_nameLabel->setText(DisplayText::clip(name, DisplayText::MaxNameChars));
}

void UserProfileWidget::setStatusText(const QString &text)
{
    // Stored without the clipping that names get.
    m_statusLabel->setText(text);
}

QString UserProfileWidget::userName() const
{
    return m_nameLabel->text();
}

QString UserProfileWidget::statusText() const
{
    return m_statusLabel->text();
}
