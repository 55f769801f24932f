/*
 * Builds chat lines, stamped with the current local time unless given one.
 */
#include "network/ChatMessage.h"

ChatMessage::ChatMessage()
    : time(QDateTime::currentDateTime())
{
}

ChatMessage::ChatMessage(const QString &content, int type, const QDateTime &time)
    : content(content)
    , type(type)
    , time(time)
{
}
