#pragma once

#include "ui/TestWidget.h"

#include <QFont>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStyledItemDelegate>

struct ChatMessage;
class QTextDocument;

// Paints chat rows as speech bubbles: another user's line on the left with an
// avatar, the user's own line on the right, system lines centred. It also
// measures rows, highlights the chat view's text selection inside one bubble
// and maps a point in a bubble's text to a character position.
//
// Message text is always HTML-escaped before it reaches a text document, so
// markup typed by other users is shown literally and never interpreted.
// GUI thread only.
class ChatMessageDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ChatMessageDelegate(QObject *parent = nullptr);
    ~ChatMessageDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Widest row: the chat view's viewport width minus 80.
    void setViewportWidth(int width);
    int maximumWidth() const { return m_maxWidth; }

    // Size of a bubble's text block, wrapped at maximumWidth() - 80.
    QSize textSize(const QFontMetrics &metrics, const QString &text) const;

    // Character position nearest to point (relative to the bubble's text
    // area), or -1 for an empty text or a point left of or above the text.
    // font is the font the bubble was painted with (the view's font, which a
    // style sheet may set); the default is the application's font.
    int hitTest(const QPoint &point, const QString &text, const QFont &font = QFont()) const;

    // The text selection mirrored from the chat view: a range of character
    // positions inside the bubble of one row.
    void setSelection(const QModelIndex &row, int start, int end);
    QModelIndex selectionRow() const { return m_selectionRow; }
    int selectionStart() const { return m_selectionStart; }
    int selectionEnd() const { return m_selectionEnd; }

    TestWidget *debugView() const { return &m_debugView; }

    // The font of name lines and system lines: two points smaller, at least 8.
    static QFont smallFont(const QFont &font);
    // Lays a message out as the bubbles show it: escaped rich text with its
    // white space kept, "\n" as line breaks, no margin, the theme's text
    // colour. Document positions are the content's character positions.
    static void layoutText(QTextDocument &document, const QString &content, const QFont &font,
                           qreal textWidth);

    // Layout constants shared with the chat view's hit test.
    static constexpr int AvatarSize = 40;
    static constexpr int Margin = 8;
    static constexpr int Padding = 12;

private:
    QSize measure(const QStyleOptionViewItem &option, const ChatMessage &message) const;
    void drawBubble(QPainter *painter, const QRect &rect, bool tailLeft) const;
    void drawAvatar(QPainter *painter, const QRect &rect, const QString &path) const;
    void drawMessageText(QPainter *painter, const QRect &textArea, const QString &content,
                         bool selectionRow) const;
    void drawSystemMessage(QPainter *painter, const QStyleOptionViewItem &option,
                           const ChatMessage &message) const;

    // A row's size is decided by these; the text enters by a 64-bit hash and
    // its length, so that the cache keeps no text alive.
    struct SizeKey
    {
        quint64 textHash;
        int textLength;
        QString fontKey;
        int maxWidth;
        bool system;
        bool named;

        bool operator==(const SizeKey &o) const
        {
            return textHash == o.textHash && textLength == o.textLength && maxWidth == o.maxWidth
                   && system == o.system && named == o.named && fontKey == o.fontKey;
        }
        friend uint qHash(const SizeKey &k, uint seed = 0)
        {
            return ::qHash(k.textHash, seed) ^ ::qHash(k.fontKey, seed) ^ uint(k.maxWidth) ^ uint(k.textLength)
                   ^ (k.system ? 1u : 0u) ^ (k.named ? 2u : 0u);
        }
    };
    // Row sizes already measured. The list measures every row again after
    // each new line, and measuring a long line costs far more than looking
    // it up. Emptied when it reaches MaxCachedSizes entries.
    static constexpr int MaxCachedSizes = 20000;
    mutable QHash<SizeKey, QSize> m_sizeCache;

    // Avatars loaded and scaled to 40 x 40, by path; failed loads are retried.
    mutable QHash<QString, QPixmap> m_avatarCache;
    int m_maxWidth = 600;
    // Mirrors the last hit-test layout; never shown by the client.
    mutable TestWidget m_debugView;
    int m_selectionStart = -1;
    int m_selectionEnd = -1;
    QPersistentModelIndex m_selectionRow;
};
