#pragma once

#include "network/ChatMessage.h"

#include <QAbstractListModel>
#include <QVector>

// The chat's rows, in arrival order. Rows are only ever appended; the chat
// view owns the model and shows each row through ChatMessageDelegate.
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ChatMessageModel(QObject *parent = nullptr);
    ~ChatMessageModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Qt::DisplayRole only: a QVariant holding the row's ChatMessage.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void addMessage(const ChatMessage &message);

private:
    QVector<ChatMessage> m_messages;
};
