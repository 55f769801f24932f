/*
 * Shows tips over a real, exposed widget and compares their geometry, stacking, lifetime and
 * colours with values worked out from that widget and the theme. A fresh target is built before
 * each test; tips made through the tip() helper are recorded, and those still alive are deleted
 * afterwards, ahead of the target. Tips given a short duration are expected to delete themselves,
 * while those with duration 0 stay until a test or the cleanup removes them.
 */
#include "ui/BubbleTip.h"
#include "ui/ThemeManager.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <memory>

class tst_BubbleTip : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_target;
    // Guarded pointers, because a tip may delete itself or die with its parent before cleanup()
    // gets to it.
    QList<QPointer<BubbleTip>> m_tips;
    // A null target is replaced by m_target, so a test for a missing target has to call showTip()
    // directly.
    BubbleTip *tip(const QString &text, int position, int durationMs = 0, int kind = 4, QWidget *target = nullptr,
                   QWidget *parent = nullptr)
    {
        BubbleTip *t = BubbleTip::showTip(target ? target : m_target.get(), text, position, durationMs, kind, parent);
        m_tips.append(t);
        return t;
    }
    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    // Fixes the theme once, so that the colours painted and the colours looked up later come from
    // the same mode.
    void initTestCase() { ThemeManager::instance()->setThemeMode(0); }
    void init();
    void cleanup();

    void placement_data();
    void placement();
    void stackingTop();
    void stackingBottom();
    void centreTipsOverlap();
    void closingTipMovesOthersUp();
    void followsTarget();
    void clampedToScreen();
    void nullTarget();
    void targetDestroyedWhileTipsAlive();
    void plainText();
    void kinds_data();
    void kinds();
};

void tst_BubbleTip::init()
{
    m_target = std::make_unique<QWidget>();
    m_target->setGeometry(400, 300, 600, 400);
    m_target->show();
    // Global coordinates can be relied on once the window is really on screen, and the expected
    // positions are built from them.
    QVERIFY(QTest::qWaitForWindowExposed(m_target.get()));
}

void tst_BubbleTip::cleanup()
{
    // Entries whose tip is already gone are null, and deleting null does nothing.
    for (const QPointer<BubbleTip> &t : qAsConst(m_tips))
        delete t.data();
    m_tips.clear();
    m_target.reset();
}

void tst_BubbleTip::placement_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("withParent");
    QTest::newRow("top") << 0 << false;
    QTest::newRow("bottom") << 1 << false;
    QTest::newRow("left") << 2 << false;
    QTest::newRow("right") << 3 << false;
    QTest::newRow("centre") << 4 << false;
    // A tip is a tool-tip window even when it has a parent widget, so it is
    // still placed over its target in screen coordinates.
    QTest::newRow("top, parented") << 0 << true;
    QTest::newRow("right, parented") << 3 << true;
}

void tst_BubbleTip::placement()
{
    QFETCH(int, position);
    QFETCH(bool, withParent);
    auto parent = std::make_unique<QWidget>();
    // Lies away from the target, which starts at 400, 300, so a tip placed relative to its parent
    // would fail the containment check.
    parent->setGeometry(50, 40, 200, 150);
    if (withParent) {
        parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(parent.get()));
    }
    QPointer<BubbleTip> t = tip("hello", position, 0, 4, nullptr, withParent ? parent.get() : nullptr);
    const QRect target(m_target->mapToGlobal(QPoint(0, 0)), m_target->size());
    const QRect g = t->geometry();
    // Inside the target, 5 px from the chosen edge, centred along it.
    QVERIFY2(target.contains(g), qPrintable(QString("%1 in %2").arg(QVariant(g).toString(), QVariant(target).toString())));
    switch (position) {
    case 0:
        QCOMPARE(g.top(), target.top() + 5);
        QCOMPARE(g.left(), target.left() + (target.width() - g.width()) / 2);
        break;
    case 1:
        // QRect::bottom() is the last row inside, so 1 is added on both sides to compare true
        // edges. A target with top 300 and height 400 ends at 700, and the tip must end at 695.
        QCOMPARE(g.bottom() + 1, target.bottom() + 1 - 5);
        QCOMPARE(g.left(), target.left() + (target.width() - g.width()) / 2);
        break;
    case 2:
        QCOMPARE(g.left(), target.left() + 5);
        QCOMPARE(g.top(), target.top() + (target.height() - g.height()) / 2);
        break;
    case 3:
        QCOMPARE(g.right() + 1, target.right() + 1 - 5);
        QCOMPARE(g.top(), target.top() + (target.height() - g.height()) / 2);
        break;
    case 4:
        // Halves each size separately, unlike the edge cases, and odd sizes round differently: 600
        // and 101 give 300 - 50 = 250 here, but (600 - 101) / 2 = 249 there.
        QCOMPARE(g.left(), target.left() + target.width() / 2 - g.width() / 2);
        QCOMPARE(g.top(), target.top() + target.height() / 2 - g.height() / 2);
        break;
    }
    if (withParent) {
        // Destroyed with its parent before any fade-out: the tip leaves the
        // registry, and the target's next restack does not reach it.
        parent.reset();
        // Deleting the parent must have deleted the tip as its child.
        QVERIFY(t.isNull());
        // Same text and position as before, so it lands on the old geometry only if the dead tip
        // no longer takes up a place in the stack.
        BubbleTip *later = tip("hello", position);
        BubbleTip::restack(m_target.get());
        QCOMPARE(later->geometry(), g);
    }
}

void tst_BubbleTip::stackingTop()
{
    BubbleTip *first = tip("first", 0);
    BubbleTip *second = tip("second, a longer one", 0);
    QCOMPARE(second->y(), first->y() + first->height() + 8);
}

void tst_BubbleTip::stackingBottom()
{
    BubbleTip *a = tip("a", 1);
    BubbleTip *b = tip("b", 1);
    BubbleTip *c = tip("c", 1);
    // Simplifies to a's top minus 8 minus b's height: the stack grows upwards and bottoms are what
    // count. With a at 600 and both 30 high, b sits at 562 and ends at 592, 8 px above a.
    QCOMPARE(b->y(), a->y() - (a->height() + 8) + (a->height() - b->height()));
    QCOMPARE(c->y() + c->height(), a->y() + a->height() - (a->height() + 8) - (b->height() + 8));
    QVERIFY(c->y() < b->y() && b->y() < a->y());
}

void tst_BubbleTip::centreTipsOverlap()
{
    BubbleTip *a = tip("same", 4);
    BubbleTip *b = tip("same", 4);
    // Equal texts give equal sizes, so equal geometry means that centred tips get no stacking
    // offset.
    QCOMPARE(a->geometry(), b->geometry());
}

void tst_BubbleTip::closingTipMovesOthersUp()
{
    QPointer<BubbleTip> first = tip("short-lived", 0, 50);
    BubbleTip *second = tip("stays", 0);
    // Saved now, since the first tip will have been deleted by the time it is needed.
    const int firstTop = first->y();
    QVERIFY(second->y() > firstTop);
    // Waits for deletion, not just hiding; the long limit leaves room for a fade after the 50 ms.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    QTRY_COMPARE(second->y(), firstTop);
}

void tst_BubbleTip::followsTarget()
{
    BubbleTip *t = tip("follow", 0);
    const QPoint before = t->pos();
    m_target->move(m_target->pos() + QPoint(50, 30));
    QTRY_COMPARE(t->pos(), before + QPoint(50, 30));
    m_target->resize(m_target->width() + 100, m_target->height());
    // 50 px come from the move and 50 from the widening, as 100 px more width shifts the centre by
    // half of that.
    QTRY_COMPARE(t->x(), before.x() + 50 + 50);
}

void tst_BubbleTip::clampedToScreen()
{
    // A target hanging off the right and top edges of the screen.
    m_target->setGeometry(screenArea().width() - 100, 0, 600, 200);
    // The window system applies the new position asynchronously, so the tip is created once it has
    // taken effect.
    QTRY_COMPARE(m_target->mapToGlobal(QPoint(0, 0)).x(), screenArea().width() - 100);
    BubbleTip *t = tip("a tip that would leave the screen", 0);
    QCOMPARE(t->x(), screenArea().width() - t->width());
    BubbleTip *left = tip("left", 2);
    // Just a bound, because a narrow tip may fit into the 100 px of the target that are still on
    // screen.
    QVERIFY(left->x() <= screenArea().width() - left->width());

    // The target's centre is now at x = -300 + 200 = -100, so a centred tip would start left of
    // the screen and has to be pushed to 0.
    m_target->setGeometry(-300, -200, 400, 300);
    BubbleTip *corner = tip("corner", 0);
    QCOMPARE(corner->x(), 0);
    QVERIFY(corner->y() >= 0);
}

void tst_BubbleTip::nullTarget()
{
    QPointer<BubbleTip> t = BubbleTip::showTip(nullptr, "no target", 0, 50, 0);
    QVERIFY(t->isVisible());
    BubbleTip::restack(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(t.isNull(), 5000);
}

void tst_BubbleTip::targetDestroyedWhileTipsAlive()
{
    auto *target = new QWidget;
    target->setGeometry(100, 100, 300, 200);
    target->show();
    QPointer<BubbleTip> a = tip("a", 0, 100, 0, target);
    QPointer<BubbleTip> b = tip("b", 0, 0, 0, target);
    delete target;
    // Tips keep working without their target and close by themselves.
    b->updatePosition();
    QTRY_VERIFY_WITH_TIMEOUT(a.isNull(), 5000);
    // A new widget, possibly at the same address, starts with no tips.
    auto *next = new QWidget;
    next->setGeometry(100, 100, 300, 200);
    next->show();
    BubbleTip *c = tip("c", 0, 0, 0, next);
    const int top = c->y();
    delete b.data();
    // If b were still counted for a widget at a reused address, this restack would shift c.
    BubbleTip::restack(next);
    QCOMPARE(c->y(), top);
    // Removes the tip before its target; the recorded pointer becomes null, so cleanup() skips it.
    delete c;
    delete next;
}

void tst_BubbleTip::plainText()
{
    BubbleTip *t = tip("<b>bold</b> & <i>x</i>", 0);
    auto *label = t->findChild<QLabel *>();
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), QString("<b>bold</b> & <i>x</i>"));
    QCOMPARE(label->styleSheet(),
             QString("color: %1;").arg(ThemeManager::instance()->getColor("colorText").name()));
}

void tst_BubbleTip::kinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("borderToken");
    QTest::addColumn<bool>("accent");
    QTest::newRow("info") << 0 << "colorInfoBorder" << true;
    QTest::newRow("success") << 1 << "colorSuccessBorder" << true;
    QTest::newRow("warning") << 2 << "colorWarningBorder" << true;
    QTest::newRow("error") << 3 << "colorErrorBorder" << true;
    QTest::newRow("plain") << 4 << "colorBorder" << false;
    // A kind outside the known ones gets the ordinary border colour but still has the accent
    // strip, unlike "plain".
    QTest::newRow("other") << 9 << "colorBorder" << true;
}

void tst_BubbleTip::kinds()
{
    QFETCH(int, kind);
    QFETCH(QString, borderToken);
    QFETCH(bool, accent);
    BubbleTip *t = tip("kind", 0, 0, kind);
    t->setGraphicsEffect(nullptr); // look at the tip without the fade
    const QImage image = t->grab().toImage();
    const QColor border = ThemeManager::instance()->getColor(borderToken);
    const QColor background = ThemeManager::instance()->getColor("colorBgElevated");
    // Halfway down, the samples stay clear of the rounded corners.
    const int midY = image.height() / 2;
    // x = 3 falls inside the accent strip if there is one, and on the background otherwise.
    QCOMPARE(QColor(image.pixel(3, midY)).rgb(), (accent ? border : background).rgb());
    // The strip is on the left, so the right side shows background for all kinds.
    QCOMPARE(QColor(image.pixel(image.width() - 5, midY)).rgb(), background.rgb());
    // The corners outside the rounded frame stay transparent.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

QTEST_MAIN(tst_BubbleTip)
#include "tst_BubbleTip.moc"
