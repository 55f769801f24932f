#pragma once

#include "network/ChatMessage.h"

#include <QAbstractListModel>
#include <QVector>

// The chat's rows, in arrival order. Rows are appended; past MaxMessages the
// oldest row goes for each new one, so a busy or hostile room cannot grow
// the chat without bound. The chat view owns the model and shows each row
// through ChatMessageDelegate.
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int MaxMessages = 5000;

    explicit ChatMessageModel(QObject *parent = nullptr);
    ~ChatMessageModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // Qt::DisplayRole only: a QVariant holding the row's ChatMessage.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void addMessage(const ChatMessage &message);

private:
    QVector<ChatMessage> m_messages;
};
