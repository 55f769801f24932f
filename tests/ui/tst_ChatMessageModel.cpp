/*
 * Drives ChatMessageModel directly, without a view, and checks what it stores, which signals it
 * emits and how it forgets old rows. Lines go in through addMessage() and are read back as whole
 * ChatMessage values from data(). The signal spies matter as much as the row counts, because an
 * attached view learns of insertions and removals only from those signals. Two limits are tested
 * apart: the number of rows, and the total number of characters.
 */
#include "network/ChatMessage.h"
#include "ui/ChatMessageModel.h"

#include <QSignalSpy>
#include <QTest>

class tst_ChatMessageModel : public QObject
{
    Q_OBJECT

private:
    static ChatMessage message(const QString &content, int kind, const QString &name = QString())
    {
        ChatMessage m(content, kind, QDateTime::currentDateTime());
        m.senderName = name;
        return m;
    }

private slots:
    void modelServesDisplayRoleOnly_data();
    void modelServesDisplayRoleOnly();
    void modelAppendsRows();
    void oldestRowsGoPastTheLimit();
    void oldestRowsGoPastTheCharacterBudget();
};

void tst_ChatMessageModel::modelServesDisplayRoleOnly_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("valid");
    // Each case runs against a model holding one message, so row 0 is the only row there is and
    // row 1 gives an invalid index.
    QTest::newRow("display") << 0 << int(Qt::DisplayRole) << true;
    QTest::newRow("edit") << 0 << int(Qt::EditRole) << false;
    QTest::newRow("tooltip") << 0 << int(Qt::ToolTipRole) << false;
    QTest::newRow("user") << 0 << int(Qt::UserRole) << false;
    QTest::newRow("row past the end") << 1 << int(Qt::DisplayRole) << false;
}

void tst_ChatMessageModel::modelServesDisplayRoleOnly()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(bool, valid);
    ChatMessageModel model;
    model.addMessage(message(QStringLiteral("hi"), 1, QStringLiteral("me")));
    const QVariant value = model.data(model.index(row, 0), role);
    QCOMPARE(value.isValid(), valid);
    if (valid) {
        const ChatMessage m = value.value<ChatMessage>();
        QCOMPARE(m.content, QStringLiteral("hi"));
        QCOMPARE(m.type, 1);
        QCOMPARE(m.senderName, QStringLiteral("me"));
    }
}

void tst_ChatMessageModel::modelAppendsRows()
{
    ChatMessageModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.addMessage(message(QStringLiteral("one"), 0));
    model.addMessage(message(QStringLiteral("two"), 2));
    QCOMPARE(model.rowCount(), 2);
    // A list model must report no children for a real row, otherwise views would treat it as a
    // tree.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(inserted.count(), 2);
    // The arguments of rowsInserted are parent, first and last, so positions 1 and 2 of the second
    // signal both hold row 1.
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);
    QCOMPARE(inserted.at(1).at(2).toInt(), 1);
    QCOMPARE(model.data(model.index(1, 0)).value<ChatMessage>().content, QStringLiteral("two"));
}

// A room that never stops talking keeps the model at MaxMessages rows: each
// line past it takes the place of the oldest.
void tst_ChatMessageModel::oldestRowsGoPastTheLimit()
{
    ChatMessageModel model;
    for (int i = 0; i < ChatMessageModel::MaxMessages; ++i)
        model.addMessage(message(QString::number(i), 0));
    // The literal pins the value of MaxMessages: changing the constant fails here and in the row
    // numbers below.
    QCOMPARE(model.rowCount(), 5000);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The spies start on a full model, so they count only these two lines. Line "0" leaves for
    // "new 1" and line "1" for "new 2", which makes "2" the first row.
    model.addMessage(message(QStringLiteral("new 1"), 0));
    model.addMessage(message(QStringLiteral("new 2"), 2));
    QCOMPARE(model.rowCount(), 5000);
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed.at(1).at(1).toInt(), 0);
    QCOMPARE(removed.at(1).at(2).toInt(), 0);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 4999);
    QCOMPARE(model.data(model.index(0, 0)).value<ChatMessage>().content, QStringLiteral("2"));
    QCOMPARE(model.data(model.index(4999, 0)).value<ChatMessage>().content, QStringLiteral("new 2"));
}

// Long lines fill the character budget before the row limit: a new line
// then takes the place of as many old ones as its length needs.
void tst_ChatMessageModel::oldestRowsGoPastTheCharacterBudget()
{
    ChatMessageModel model;
    const QString line(4000, QLatin1Char('x'));
    for (int i = 0; i < 125; ++i)
        model.addMessage(message(line + QString::number(i).rightJustified(3, '0'), 0));
    QCOMPARE(model.rowCount(), 124);  // 125 lines of 4003 characters pass 500,000
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // The 124 rows hold 496,372 characters, and 12,000 more would make 508,372. Dropping two rows
    // leaves 500,366, still too many; dropping the third leaves 496,363. The rows go in one
    // removal, so there is one signal for rows 0 to 2.
    model.addMessage(message(QString(12000, QLatin1Char('y')), 0));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 0);
    QCOMPARE(removed.first().at(2).toInt(), 2);  // three lines made room for it
    QCOMPARE(model.rowCount(), 122);
    QCOMPARE(model.data(model.index(0, 0)).value<ChatMessage>().content.right(3), QStringLiteral("004"));
    QCOMPARE(model.data(model.index(121, 0)).value<ChatMessage>().content, QString(12000, QLatin1Char('y')));
}

QTEST_GUILESS_MAIN(tst_ChatMessageModel)
#include "tst_ChatMessageModel.moc"
