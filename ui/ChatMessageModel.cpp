/*
 * Serves the chat rows to the view and, when one is appended, first trims the oldest, telling
 * attached views of each change in turn.
 */
#include "ui/ChatMessageModel.h"

ChatMessageModel::ChatMessageModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ChatMessageModel::~ChatMessageModel() = default;

int ChatMessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_messages.size();
}

QVariant ChatMessageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0
        || index.row() >= m_messages.size() || role != Qt::DisplayRole)
        return QVariant();
    return QVariant::fromValue(m_messages.at(index.row()));
}

void ChatMessageModel::addMessage(const ChatMessage &message)
{
    int drop = 0;
    qint64 chars = m_totalChars + message.content.size();
    // Counts how many old rows must go before the new one fits: at 5000 rows one goes, leaving
    // 4999 plus the new. A message longer than MaxTotalChars empties the list and is still
    // appended.
    while (drop < m_messages.size()
           && (m_messages.size() - drop >= MaxMessages || chars > MaxTotalChars)) {
        chars -= m_messages.at(drop).content.size();
        ++drop;
    }
    if (drop > 0) {
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        m_messages.remove(0, drop);
        endRemoveRows();
    }
    m_totalChars = chars;
    const int row = m_messages.size();
    beginInsertRows(QModelIndex(), row, row);
    m_messages.append(message);
    endInsertRows();
}
