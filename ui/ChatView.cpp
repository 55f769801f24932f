/*
 * Passes each new line to the model, scrolls to it on a later turn of the event loop, and turns
 * mouse drags into a character range within one bubble. A left press fixes the row and the start
 * position, moves shift only the end, and the release ends the drag but keeps the range for the
 * context menu. Positions come from the delegate, once the pointer has been converted to the
 * bubble's text coordinates. This range is separate from the row selection, which the base class
 * keeps handling.
 */
#include "ui/ChatView.h"

#include "network/ChatMessage.h"
#include "ui/ChatMessageDelegate.h"
#include "ui/ChatMessageModel.h"
#include "ui/DisplayText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

ChatView::ChatView(QWidget *parent)
    : QListView(parent)
    , m_model(new ChatMessageModel(this))
    , m_delegate(new ChatMessageDelegate(this))
    , m_contextMenu(new QMenu(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSpacing(0);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTextElideMode(Qt::ElideNone);
    setUniformItemSizes(false);
    setAttribute(Qt::WA_MouseTracking, true);

    QAction *copy = m_contextMenu->addAction(QStringLiteral("复制"));
    connect(copy, &QAction::triggered, this, &ChatView::copySelection);
    connect(this, &ChatView::viewportWidthChanged, m_delegate,
            &ChatMessageDelegate::setViewportWidth);
    setMinimumWidth(254);
}

ChatView::~ChatView() = default;

void ChatView::addMessage(const QString &content, const QString &avatarPath,
                          const QString &senderName, bool fromOther)
{
    // The text is clipped before the model gets it, so painting, hit testing and copying all work
    // from the same string and their character positions agree.
    ChatMessage message(DisplayText::clip(content, DisplayText::MaxChatLineChars), fromOther ? 0 : 1,
                        QDateTime::currentDateTime());
    message.avatar = avatarPath;
    message.senderName = DisplayText::clip(senderName, DisplayText::MaxNameChars);
    m_model->addMessage(message);
    scheduleScrollToBottom();
}

void ChatView::addSystemMessage(const QString &content)
{
    m_model->addMessage(
        ChatMessage(DisplayText::clip(content, DisplayText::MaxChatLineChars), 2, QDateTime::currentDateTime()));
    scheduleScrollToBottom();
}

void ChatView::scheduleScrollToBottom()
{
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    // Deferred so that the new rows have been laid out first.
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before scrolling so that later lines can schedule again. The row
        // count is read here, not when the scroll was requested, so one scroll serves the whole
        // burst.
        m_scrollPending = false;
        const int rows = m_model->rowCount();
        if (rows > 0)
            scrollTo(m_model->index(rows - 1, 0), QAbstractItemView::PositionAtBottom);
    });
}

QString ChatView::selectedText() const
{
    // The persistent index turns invalid when the model trims its row, so a selection in a dropped
    // line yields an empty string although the two positions are still set.
    if (!m_selectionRow.isValid() || m_selectionStart < 0 || m_selectionEnd < 0)
        return QString();
    const ChatMessage message = m_selectionRow.data(Qt::DisplayRole).value<ChatMessage>();
    if (message.type == 2)
        return QString();
    // Dragging backwards leaves the end before the start: a press at 7 dragged to 3 gives lo 3 and
    // hi 7, so four characters from position 3.
    const int lo = std::min(m_selectionStart, m_selectionEnd);
    const int hi = std::max(m_selectionStart, m_selectionEnd);
    if (lo == hi || message.content.size() < hi)
        return QString();
    return message.content.mid(lo, hi - lo);
}

void ChatView::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QPoint ChatView::textAreaPoint(const QModelIndex &row, const QPoint &viewportPos) const
{
    const ChatMessage message = row.data(Qt::DisplayRole).value<ChatMessage>();
    const QRect rect = visualRect(row);
    const int rx = viewportPos.x() - rect.left();
    const int ry = viewportPos.y() - rect.top();
    const int tw = m_delegate->textSize(fontMetrics(), message.content).width();
    const int nameTop = message.senderName.isEmpty()
        ? 0
        : QFontMetrics(ChatMessageDelegate::smallFont(font())).height() + 2;
    // A left bubble's text starts 68 pixels into the row, which equals AvatarSize + 2 * Margin +
    // Padding. A right bubble's text ends 68 pixels before the row's right edge: with a row 600
    // wide and text 100 wide it starts at 432, so rx 450 gives 450 + 100 - 600 + 68 = 18.
    const int x = message.type == 0 ? rx - 68 : rx + tw - rect.width() + 68;
    return QPoint(x, ry - nameTop - ChatMessageDelegate::Padding);
}

// Every change of the range goes through here, because the delegate paints from its own copy and
// the two must match. The former row is repainted as well, or its old highlight would stay on
// screen.
void ChatView::setTextSelection(const QModelIndex &row, int start, int end)
{
    const QModelIndex previous = m_selectionRow;
    m_selectionRow = row;
    m_selectionStart = start;
    m_selectionEnd = end;
    m_delegate->setSelection(row, start, end);
    if (previous.isValid() && previous != row)
        update(previous);
    if (row.isValid())
        update(row);
}

void ChatView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_selecting = true;
        const QModelIndex row = indexAt(event->pos());
        if (!row.isValid()) {
            setTextSelection(QModelIndex(), -1, -1);
        } else {
            const ChatMessage message = row.data(Qt::DisplayRole).value<ChatMessage>();
            if (message.type == 2) {
                // A system line takes no character selection. Turning the flag off keeps the
                // following moves from extending a range left in another bubble.
                m_selecting = false;
            } else {
                const QPoint p = textAreaPoint(row, event->pos());
                int position = m_delegate->hitTest(p, message.content, font());
                // The hit test gives -1 left of or above the text. A press at x -5 lies within the
                // 12 pixels of padding and becomes position 0; one at x -20 stays -1 and starts no
                // selection.
                if (position <= 0) {
                    // A press in the bubble's inner margin, left of or above
                    // the first character, anchors at the start.
                    const int lines = message.content.count(QLatin1Char('\n')) + 1;
                    if (p.x() >= -ChatMessageDelegate::Padding
                        && p.y() >= -ChatMessageDelegate::Padding
                        && p.x() <= 8 * message.content.size()
                        && p.y() <= lines * fontMetrics().height())
                        position = 0;
                }
                if (position >= 0 && position <= message.content.size()) {
                    setTextSelection(row, position, position);
                    // Only the current row moves: the row selection is the
                    // base class's business (Ctrl+click must keep it).
                    selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
                } else {
                    m_selecting = false;
                }
            }
        }
    }
    QListView::mousePressEvent(event);
}

void ChatView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting && m_selectionRow.isValid()) {
        const ChatMessage message = m_selectionRow.data(Qt::DisplayRole).value<ChatMessage>();
        if (message.type == 2)
            return;
        const QPoint p = textAreaPoint(m_selectionRow, event->pos());
        // The point is measured against the row where the drag began, even when the pointer is
        // over another one, so the range never leaves its bubble. A result of -1 is ignored and
        // the last end stays.
        const int end = m_delegate->hitTest(p, message.content, font());
        if (end >= 0 && end <= message.content.size())
            setTextSelection(m_selectionRow, m_selectionStart, end);
    }
    QListView::mouseMoveEvent(event);
}

void ChatView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_selecting = false;
    QListView::mouseReleaseEvent(event);
}

void ChatView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QStringList texts;
        const QModelIndexList rows = selectionModel()->selectedIndexes();
        for (const QModelIndex &row : rows)
            texts << row.data(Qt::DisplayRole).value<ChatMessage>().content;
        if (!texts.isEmpty())
            QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
        // Returning here keeps the base class from handling the copy key as well. The character
        // range plays no part in this path.
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ChatView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // The delegate must learn the new width before dataChanged below makes the list measure its
    // rows, or they would be wrapped at the old width.
    emit viewportWidthChanged(viewport()->width());
    viewport()->update();
    const int rows = m_model->rowCount();
    if (rows > 0) {
        // Row heights depend on the wrap width: have the list measure again.
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(rows - 1, 0), {});
        scrollTo(m_model->index(rows - 1, 0), QAbstractItemView::EnsureVisible);
    }
}

void ChatView::contextMenuEvent(QContextMenuEvent *event)
{
    // A plain click leaves start and end equal, which counts as no selection, so the event goes to
    // the base class instead of opening the copy menu.
    if (m_selectionRow.isValid() && m_selectionStart >= 0 && m_selectionEnd >= 0
        && m_selectionStart != m_selectionEnd) {
        m_contextMenu->exec(event->globalPos());
        return;
    }
    QListView::contextMenuEvent(event);
}
