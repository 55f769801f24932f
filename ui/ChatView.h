#pragma once

#include <QListView>
#include <QPersistentModelIndex>

class ChatMessageDelegate;
class ChatMessageModel;
class QMenu;

// The scrolling list of chat bubbles. It owns the message model and the
// bubble painter, keeps the newest line in sight, lets the user select a
// range of characters inside one bubble and copy it from a context menu, and
// copies whole selected rows with the copy key. GUI thread only.
class ChatView : public QListView
{
    Q_OBJECT
public:
    explicit ChatView(QWidget *parent = nullptr);
    ~ChatView() override;

    // fromOther: kind 0 (left) when true, the user's own kind 1 (right) when false.
    void addMessage(const QString &content, const QString &avatarPath, const QString &senderName,
                    bool fromOther);
    void addSystemMessage(const QString &content);

    QString selectedText() const;
    void copySelection();

    ChatMessageModel *messageModel() const { return m_model; }
    ChatMessageDelegate *messageDelegate() const { return m_delegate; }
    QModelIndex selectionRow() const { return m_selectionRow; }
    int selectionStart() const { return m_selectionStart; }
    int selectionEnd() const { return m_selectionEnd; }

signals:
    void viewportWidthChanged(int width);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The point relative to the text area of row's bubble, as painted.
    QPoint textAreaPoint(const QModelIndex &row, const QPoint &viewportPos) const;
    void setTextSelection(const QModelIndex &row, int start, int end);
    void scheduleScrollToBottom();

    ChatMessageModel *m_model = nullptr;       // child of the view
    ChatMessageDelegate *m_delegate = nullptr; // child of the view
    QMenu *m_contextMenu = nullptr;            // child of the view
    bool m_selecting = false;
    QPersistentModelIndex m_selectionRow;
    int m_selectionStart = -1;
    int m_selectionEnd = -1;
    // One pending scroll for a burst of appends: each scroll lays out every
    // row, so a scroll per line would make a burst quadratic.
    bool m_scrollPending = false;
};
