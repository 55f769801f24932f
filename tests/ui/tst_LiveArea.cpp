#include "ui/LiveArea.h"
#include "ui/LiveAreaPlaceholder.h"

#include <QLabel>
#include <QTest>

#include <memory>

class tst_LiveArea : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { LiveArea::setFactory({}); }
    void placeholderWithoutFactory_data();
    void placeholderWithoutFactory();
    void installedFactoryIsUsed();
};

void tst_LiveArea::placeholderWithoutFactory_data()
{
    QTest::addColumn<bool>("installNullFactory");
    QTest::newRow("no factory") << false;
    QTest::newRow("factory that makes nothing") << true;
}

void tst_LiveArea::placeholderWithoutFactory()
{
    QFETCH(bool, installNullFactory);
    if (installNullFactory)
        LiveArea::setFactory([](LiveArea::Role, QWidget *) -> LiveArea * { return nullptr; });
    QWidget parent;
    for (LiveArea::Role role : {LiveArea::Role::Viewer, LiveArea::Role::Presenter}) {
        LiveArea *area = LiveArea::create(role, &parent);
        QVERIFY(qobject_cast<LiveAreaPlaceholder *>(area));
        QCOMPARE(area->parent(), &parent);
        QCOMPARE(area->role(), role);
        // Requests are shown, with no user-info of a URL, and never fail.
        area->play(QStringLiteral("rtmp://user:secret@127.0.0.1:1935/stream/V1/room-1"));
        const QString shown = area->findChild<QLabel *>()->text();
        QVERIFY(shown.contains(QStringLiteral("127.0.0.1:1935/stream/V1/room-1")));
        QVERIFY(!shown.contains(QStringLiteral("secret")) && !shown.contains(QStringLiteral("user@")));
        area->setPublishTarget(QStringLiteral("rtmp://127.0.0.1:1935/stream/V1"), QStringLiteral("room-1"));
        area->stop();
    }
}

void tst_LiveArea::installedFactoryIsUsed()
{
    int made = 0;
    LiveArea::setFactory([&made](LiveArea::Role role, QWidget *parent) -> LiveArea * {
        ++made;
        auto *area = new LiveAreaPlaceholder(role, parent);
        area->setObjectName(QStringLiteral("from-factory"));
        return area;
    });
    QWidget parent;
    LiveArea *area = LiveArea::create(LiveArea::Role::Presenter, &parent);
    QCOMPARE(made, 1);
    QCOMPARE(area->objectName(), QStringLiteral("from-factory"));
    QCOMPARE(area->role(), LiveArea::Role::Presenter);
}

QTEST_MAIN(tst_LiveArea)
#include "tst_LiveArea.moc"
