/*
 * Shortens long text and words refused replies for display.
 */
#include "ui/DisplayText.h"

namespace DisplayText {

// With maxChars 3, "abcd" becomes "abc…": a clipped result can be one character longer than
// maxChars.
QString clip(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    QString head = text.left(maxChars);
    // Never end on half of a surrogate pair.
    if (!head.isEmpty() && QChar(head.back()).isHighSurrogate())
        head.chop(1);
    return head + QStringLiteral("…");
}

QString replyMessage(const HttpResponse &reply)
{
    if (!reply.msg.trimmed().isEmpty())
        return reply.msg;
    return QStringLiteral("请求失败（代码 %1）").arg(reply.code);
}

} // namespace DisplayText
