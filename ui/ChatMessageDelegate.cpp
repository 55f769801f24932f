/*
 * Draws chat messages as bubbles with avatar and name, or as centred system lines, and tells the
 * view how large each row is. setViewportWidth() sets the width limit that measuring and painting
 * share. sizeHint() caches what measure() computes, while paint() measures the text again to place
 * the bubble. Painting and hitTest() lay text out through the same layoutText(), so a position
 * found under the pointer fits the drawn characters. setSelection() only stores a range, which
 * paint() highlights in the matching row.
 */
#include "ui/ChatMessageDelegate.h"

#include "network/ChatMessage.h"
#include "ui/ThemeManager.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>

namespace {

QColor themeColor(const QString &token)
{
    return ThemeManager::instance()->getColor(token);
}

// The bubble's tail, as offsets from the bubble's top edge and side.
constexpr int TailTop = 14;
// The tail starts at 14, below the bubble's rounded corner of radius 8, and ends at 26; its point
// lies halfway, at 20, and sticks out by TailDepth.
constexpr int TailTip = 20;
constexpr int TailBottom = 26;
constexpr int TailDepth = 6;

} // namespace

ChatMessageDelegate::ChatMessageDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    m_debugView.setWindowTitle(QStringLiteral("test ChatMessageDelegate"));
}

ChatMessageDelegate::~ChatMessageDelegate() = default;

// Two sizes smaller, but not below 8: 12 becomes 10, and 9 becomes 8. A QFont carries either a
// point size or a pixel size and reports -1 for the other, hence the two branches.
QFont ChatMessageDelegate::smallFont(const QFont &font)
{
    QFont small = font;
    if (font.pointSize() > 0)
        small.setPointSize(std::max(font.pointSize() - 2, 8));
    else if (font.pixelSize() > 0)
        small.setPixelSize(std::max(font.pixelSize() - 2, 8));
    return small;
}

void ChatMessageDelegate::layoutText(QTextDocument &document, const QString &content,
                                     const QFont &font, qreal textWidth)
{
    // The default margin would shift the text away from the rectangle measured for it.
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setTextWidth(textWidth);
    // Escaping comes first: nothing a sender types can become markup.
    QString html = content.toHtmlEscaped();
    // Bubbles are measured with QFontMetrics, which takes a carriage return
    // for a space; kept as typed it would open a paragraph of its own and
    // the text would run out of its bubble. A space keeps its position.
    html.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Done after escaping, which would otherwise turn the tag into visible text. A <br> takes one
    // position in the document, like the newline it replaces: "a<b" followed by a newline and "c"
    // is five characters in both.
    html.replace(QLatin1String("\n"), QLatin1String("<br>"));
    // White space is kept as typed, so that every character of the content
    // has its own position in the document: hit tests, the highlight and the
    // copied text then agree, and the bubble measured from the content fits.
    document.setHtml(QLatin1String("<span style=\"white-space: pre-wrap;\">") + html
                     + QLatin1String("</span>"));

    // The colour is merged after setHtml(), which replaces the content. Only the foreground is
    // set, so the font stays as it is.
    QTextCharFormat format;
    format.setForeground(themeColor(QStringLiteral("colorText")));
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    cursor.mergeCharFormat(format);
}

// Takes the view's width in pixels. For 600 the limit is 520, and textSize() takes off another 80,
// so text wraps at 440. Cached sizes need no clearing, as the limit is part of their key; nothing
// here asks the view for a new layout.
void ChatMessageDelegate::setViewportWidth(int width)
{
    m_maxWidth = width - 80;
}

// Measures the wrapped text in an area of practically unlimited height. Only the size is used, so
// the alignment does not matter.
QSize ChatMessageDelegate::textSize(const QFontMetrics &metrics, const QString &text) const
{
    // A viewport narrower than the decorations still wraps at one pixel
    // rather than handing Qt a negative width.
    const int wrapWidth = std::max(m_maxWidth - 80, 1);
    return metrics
        .boundingRect(QRect(0, 0, wrapWidth, INT_MAX),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text)
        .size();
}

QSize ChatMessageDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const ChatMessage message = index.data(Qt::DisplayRole).value<ChatMessage>();
    const bool hasName = !message.senderName.isEmpty();
    // Two hashes with different seeds fill the upper and lower half, so the key identifies a text
    // without holding a copy of it.
    const quint64 textHash = (quint64(qHash(message.content, 0x9e3779b9u)) << 32) | qHash(message.content, 0x85ebca6bu);
    // The key has to cover whatever measure() depends on. Of the sender's name only its presence
    // counts, since its height comes from the font. If measure() starts to use another property of
    // the message, it belongs in here as well.
    const SizeKey key{textHash, int(message.content.size()), option.font.key(), m_maxWidth, message.type == 2, hasName};
    const auto cached = m_sizeCache.constFind(key);
    if (cached != m_sizeCache.constEnd())
        return *cached;
    // A full cache is emptied as a whole and fills again as rows are asked for; this bounds its
    // memory without tracking the age of entries.
    if (m_sizeCache.size() >= MaxCachedSizes)
        m_sizeCache.clear();
    return m_sizeCache[key] = measure(option, message);
}

QSize ChatMessageDelegate::measure(const QStyleOptionViewItem &option, const ChatMessage &message) const
{
    const QSize text = textSize(option.fontMetrics, message.content);
    const int tw = text.width();
    const int th = text.height();

    // A system line with text of 100 x 20 and a limit of 520 gives min(124, 260) = 124 by 80.
    if (message.type == 2)
        return QSize(std::min(tw + 24, m_maxWidth / 2), th + 60);

    const bool hasName = !message.senderName.isEmpty();
    const int nameH = hasName ? QFontMetrics(smallFont(option.font)).height() : 0;
    const int width = std::min(tw + 80, m_maxWidth);
    // The row is at least as high as the avatar needs, even for a single line of text. With a
    // name, its line is added on top.
    const int body = std::max(th + 24, AvatarSize);
    return QSize(width, hasName ? nameH + body + 30 : body + 28);
}

// The painter is handed back as it came: the save() here is matched by a restore() on both ways
// out, the early return for system messages included.
void ChatMessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    // Text is measured with option.fontMetrics; draw with the same font.
    painter->setFont(option.font);

    const ChatMessage message = index.data(Qt::DisplayRole).value<ChatMessage>();
    if (message.type == 2) {
        drawSystemMessage(painter, option, message);
        painter->restore();
        return;
    }

    const QRect &r = option.rect;
    const int left = r.left();
    const int top = r.top();
    const int right = r.right();
    // Type 0 is drawn on the left with the avatar before the bubble; any other type that gets here
    // is drawn on the right, mirrored.
    const bool fromOther = message.type == 0;

    const QFont small = smallFont(option.font);
    const bool hasName = !message.senderName.isEmpty();
    const int nameH = hasName ? QFontMetrics(small).height() : 0;
    const int gap = hasName ? 2 : 0;
    const QSize text = textSize(option.fontMetrics, message.content);
    const int tw = text.width();
    const int th = text.height();

    // Avatar and bubble start below the name line. With the row's top at 100 and a name 14 high
    // this is 116; without a name it is 100.
    const int bodyTop = top + gap + nameH;
    const QRect avatarRect(fromOther ? left + Margin : right - AvatarSize - Margin, bodyTop,
                           AvatarSize, AvatarSize);
    const QRect bubbleRect(fromOther ? left + 56 : right - 80 - tw, bodyTop, tw + 2 * Padding,
                           th + 2 * Padding);

    if (hasName) {
        painter->save();
        painter->setFont(small);
        painter->setPen(QColor(120, 120, 120));
        if (fromOther) {
            const QRect nameRect(avatarRect.x() + avatarRect.width() + Margin, top,
                                 bubbleRect.width(), nameH);
            painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, message.senderName);
        } else {
            const int t = std::min(bubbleRect.width(),
                                   QFontMetrics(small).horizontalAdvance(message.senderName));
            // Computed from x and width because QRect::right() is one pixel less. The name then
            // ends flush with the bubble: with an edge at 500 and a name 60 wide it starts at 440.
            const int bubbleRight = bubbleRect.x() + bubbleRect.width();
            const QRect nameRect(bubbleRight - t, top, t, nameH);
            painter->drawText(nameRect, Qt::AlignRight | Qt::AlignVCenter, message.senderName);
        }
        painter->restore();
    }

    drawBubble(painter, bubbleRect, fromOther);
    drawAvatar(painter, avatarRect, message.avatar);
    // Taking the padding off again leaves exactly the measured text size, so the document wraps at
    // the same width that hitTest() uses.
    const QRect textArea = bubbleRect.adjusted(Padding, Padding, -Padding, -Padding);
    drawMessageText(painter, textArea, message.content,
                    m_selectionRow.isValid() && m_selectionRow == index);
    painter->restore();
}

void ChatMessageDelegate::drawBubble(QPainter *painter, const QRect &rect, bool tailLeft) const
{
    // QRectF::right() is left plus width, unlike QRect::right(), so a tail on the right side
    // touches the bubble without a gap.
    const QRectF r(rect);
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    QPolygonF tail;
    if (tailLeft) {
        tail << QPointF(r.left(), r.top() + TailTop)
             << QPointF(r.left() - TailDepth, r.top() + TailTip)
             << QPointF(r.left(), r.top() + TailBottom);
    } else {
        tail << QPointF(r.right(), r.top() + TailTop)
             << QPointF(r.right() + TailDepth, r.top() + TailTip)
             << QPointF(r.right(), r.top() + TailBottom);
    }
    path.addPolygon(tail);
    path.closeSubpath();
    // Winding fill paints bubble and tail as one shape; the default odd-even rule would leave a
    // hole wherever they overlap.
    path.setFillRule(Qt::WindingFill);
    painter->fillPath(path, themeColor(tailLeft ? QStringLiteral("colorFillQuaternary")
                                                : QStringLiteral("colorPrimaryBg")));
}

void ChatMessageDelegate::drawAvatar(QPainter *painter, const QRect &rect,
                                     const QString &path) const
{
    // Pictures are kept scaled, by path, and not read again while their entry exists. An empty
    // path is not tried; a failed load is not remembered, so the next paint tries again. In both
    // cases a plain circle is drawn.
    auto cached = m_avatarCache.constFind(path);
    if (cached == m_avatarCache.constEnd() && !path.isEmpty()) {
        QPixmap image;
        if (image.load(path)) {
            cached = m_avatarCache.insert(
                path, image.scaled(AvatarSize, AvatarSize, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation));
        }
    }

    QPainterPath clip;
    clip.addEllipse(QRectF(rect));
    painter->setClipPath(clip, Qt::ReplaceClip);
    if (cached == m_avatarCache.constEnd()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(themeColor(QStringLiteral("colorFill")));
        painter->drawEllipse(rect);
    } else {
        painter->drawPixmap(rect, cached.value());
    }
    // paint() draws the message text next, which would otherwise be cut to the avatar's circle.
    painter->setClipping(false);
}

void ChatMessageDelegate::drawMessageText(QPainter *painter, const QRect &textArea,
                                          const QString &content, bool selectionRow) const
{
    QTextDocument document;
    layoutText(document, content, painter->font(), textArea.width());

    // A negative bound means no selection, and equal bounds an empty one.
    if (selectionRow && m_selectionStart >= 0 && m_selectionEnd >= 0
        && m_selectionStart != m_selectionEnd) {
        // The bounds may come in either order, as when the pointer is dragged backwards.
        const int lo = std::min(m_selectionStart, m_selectionEnd);
        const int hi = std::max(m_selectionStart, m_selectionEnd);
        if (lo < content.size() && hi > 0) {
            // Cut at the document's end too: the cursor must never be set
            // past it, whatever characters the HTML import folded.
            const int last = document.characterCount() - 1;
            // For ten characters and a selection from 12 back to 4, lo is 4 and hi is 12. The
            // document counts 11 characters with its final paragraph mark, so last is 10 and the
            // range from 4 to 10 is highlighted.
            const int from = std::min(std::max(lo, 0), last);
            const int to = std::min(std::min(hi, content.size()), last);
            if (from < to) {
                QTextCharFormat highlight;
                highlight.setBackground(QColor(0, 120, 215, 128));
                highlight.setForeground(Qt::white);
                QTextCursor cursor(&document);
                cursor.setPosition(from);
                cursor.setPosition(to, QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(highlight);
            }
        }
    }

    painter->save();
    // drawContents() paints from the origin, so the origin is moved to the text area.
    painter->translate(textArea.topLeft());
    document.drawContents(painter);
    painter->restore();
}

void ChatMessageDelegate::drawSystemMessage(QPainter *painter, const QStyleOptionViewItem &option,
                                            const ChatMessage &message) const
{
    const QRect &r = option.rect;
    // paint() has already set the painter to option.font, so this is derived from the view's own
    // font.
    const QFont small = smallFont(painter->font());
    // One and a half times the widest row, but never wider than the row
    // itself: a long system line must wrap inside the view, not run off both
    // edges.
    const int limit = std::min(int(m_maxWidth / (2.0 / 3.0)), r.width());

    QTextDocument document;
    layoutText(document, message.content, small, std::max(limit - 2 * Padding, 1));
    // The width the laid out text really takes, not the one it was allowed, so a short line gets a
    // narrow bubble.
    const int w = int(document.idealWidth());
    const int h = int(document.size().height());

    const int bw = std::min(w + 2 * Padding, limit);
    // Centred in the row: a bubble 200 wide in a row of 600 starts 200 from the left.
    const QRect bubble(r.left() + (r.width() - bw) / 2, r.top() + Margin, bw, h + 2 * Padding);
    QPainterPath path;
    path.addRoundedRect(QRectF(bubble), 8, 8);
    painter->fillPath(path, QColor(200, 200, 200, 60));

    painter->save();
    painter->translate(bubble.topLeft() + QPoint(Padding, Padding));
    document.drawContents(painter);
    painter->restore();
}

// The point is relative to the top left corner of the text area, not to the row or the view, so
// the caller has to subtract the area's position first. The result is an index into the text, in
// the form setSelection() takes, or -1 for empty text and for points left of or above the area.
int ChatMessageDelegate::hitTest(const QPoint &point, const QString &text, const QFont &font) const
{
    if (text.isEmpty() || point.x() < 0 || point.y() < 0)
        return -1;

    // Laid out in the painted font and at the painted text area's width, so
    // that a position found here is the character drawn under the pointer,
    // also when the text wraps.
    QTextDocument document;
    layoutText(document, text, font, textSize(QFontMetrics(font), text).width());

    // Copies the layout into m_debugView. The returned position is read from the local document,
    // so it does not depend on this copy.
    QTextDocument *mirror = m_debugView.ownDocument();
    mirror->setHtml(document.toHtml());
    mirror->setDefaultFont(document.defaultFont());
    mirror->setTextWidth(document.textWidth());
    mirror->setDefaultTextOption(document.defaultTextOption());
    m_debugView.setDocument(mirror);
    m_debugView.update();

    // Fuzzy hits return the closest position, so a point beyond the end of a line still gives a
    // usable index instead of -1.
    return document.documentLayout()->hitTest(QPointF(point), Qt::FuzzyHit);
}

// Stores the values unchecked; drawMessageText() sorts and clamps them on each paint. No repaint
// is asked for here, so a new highlight shows when the row is next painted.
void ChatMessageDelegate::setSelection(const QModelIndex &row, int start, int end)
{
    m_selectionRow = row;
    m_selectionStart = start;
    m_selectionEnd = end;
}
