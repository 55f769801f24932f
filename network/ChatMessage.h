#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One chat line. type: 0 another user's line, 1 the user's own line,
// 2 a system line.
struct ChatMessage
{
    ChatMessage();
    ChatMessage(const QString &content, int type, const QDateTime &time);

    QString id;  // carried, unused
    QString content;
    QString senderId;  // carried, unused
    QString senderName;
    QString receiverId;  // carried, unused
    QString avatar;      // image path; empty shows a placeholder
    int type = 0;
    QDateTime time;
    int flag = 0;
};

Q_DECLARE_METATYPE(ChatMessage)
