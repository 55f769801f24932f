#pragma once

#include "network/ChatMessage.h"

#include <QAbstractListModel>
#include <QVector>

// The chat's rows, in arrival order. Rows are appended; the oldest go as
// new ones come once the chat holds MaxMessages rows or MaxTotalChars
// characters of content, so a busy or hostile room can grow neither the
// memory nor the time a full relayout of the list takes without bound. The
// chat view owns the model and shows each row through ChatMessageDelegate.
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int MaxMessages = 5000;
    static constexpr qint64 MaxTotalChars = 500000;

    explicit ChatMessageModel(QObject *parent = nullptr);
    ~ChatMessageModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Qt::DisplayRole only: a QVariant holding the row's ChatMessage.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void addMessage(const ChatMessage &message);

private:
    QVector<ChatMessage> m_messages;
    qint64 m_totalChars = 0;  // content characters of all rows
};
