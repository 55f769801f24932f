/*
 * Tests how the chat view scrolls, wraps, selects and copies, using a visible window and synthetic
 * input events. Each test adds lines through the view, waits until the rows have a layout, then
 * turns character positions into viewport points and presses or drags there. Results are read from
 * the view's selection range, from the delegate that mirrors it and from the clipboard. The point
 * helpers repeat the bubble geometry as plain numbers, so a change to the delegate's margins must
 * be made here too.
 */
#include "network/ChatMessage.h"
#include "ui/ChatMessageDelegate.h"
#include "ui/ChatMessageModel.h"
#include "ui/ChatView.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>

// The chat view shown in a real window: mouse presses and drags go through
// the widget's own event handlers, positions are computed from its layout.
class tst_ChatView : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ChatView> view;

    QWidget *vp() const { return view->viewport(); }
    QRect rowRect(int row) const { return view->visualRect(view->messageModel()->index(row, 0)); }
    QFontMetrics fm() const { return view->fontMetrics(); }

    // Viewport point of the left edge of character i of a row's text, shifted
    // by dx, dy (kind 0, no sender name: the text area starts at x 68, y 12).
    QPoint charPoint(int row, int i, int dx = 1, int dy = 0) const
    {
        // Font metrics come from the view, so the point is right only while the bubbles are
        // painted with that same font. For character 2 of "abcdefghijkl" x is the row's left edge,
        // plus 68, plus the width of "ab", plus 1. The one pixel keeps the point just inside the
        // character instead of on its edge. The y value is the middle of the first text line, so
        // this does not work for characters on wrapped lines.
        const QRect r = rowRect(row);
        const QString content =
            view->messageModel()->data(view->messageModel()->index(row, 0)).value<ChatMessage>().content;
        return QPoint(r.left() + 68 + fm().horizontalAdvance(content.left(i)) + dx,
                      r.top() + 12 + fm().height() / 2 + dy);
    }

    bool lastRowVisible() const
    {
        const int rows = view->messageModel()->rowCount();
        const QRect r = rowRect(rows - 1);
        // Only the bottom edge is tested, so a last row taller than the viewport still counts as
        // visible. An empty model gives false.
        return rows > 0 && r.bottom() <= vp()->height() && r.bottom() >= 0;
    }

    void press(const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(vp(), button, mods, pos);
        QTest::mouseRelease(vp(), button, mods, pos);
    }

    void drag(const QPoint &from, const QPoint &to)
    {
        QTest::mousePress(vp(), Qt::LeftButton, Qt::NoModifier, from);
        // The move is built by hand to report the left button as held. A move has no button that
        // caused it, hence NoButton first and LeftButton in the set of pressed buttons.
        QMouseEvent move(QEvent::MouseMove, to, vp()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(vp(), &move);
        QTest::mouseRelease(vp(), Qt::LeftButton, Qt::NoModifier, to);
    }

private slots:
    void init();
    void cleanup();

    void followsNewLines();
    void burstOfLinesWithMarkupAndALongLine();
    void dragSelectsInsideOneBubbleAndMenuCopies();
    void selectionAfterSpacesCopiesWhatIsShown();
    void pressInTheInnerMarginAnchorsAtZero();
    void pressesThatKeepTheSelection_data();
    void pressesThatKeepTheSelection();
    void pressRightOfTheTextAnchorsAtTheEnd();
    void pressOnEmptySpaceClearsAndNoMenu();
    void copyKeyCopiesSelectedRows();
    void narrowerViewRewraps();
    void selectionFollowsTheStyleSheetFont_data();
    void selectionFollowsTheStyleSheetFont();
};

void tst_ChatView::init()
{
    // A new view for each test and each data row, so no selection or scroll position is carried
    // over.
    view = std::make_unique<ChatView>();
    view->resize(500, 400);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // The clipboard outlives the view. Emptying it keeps text copied by an earlier test from
    // passing a later check.
    QApplication::clipboard()->clear();
}

void tst_ChatView::cleanup()
{
    view.reset();
}

void tst_ChatView::followsNewLines()
{
    for (int i = 0; i < 50; ++i)
        view->addMessage(QStringLiteral("line %1").arg(i), QString(), QStringLiteral("u"), i % 2);
    // Layout and scrolling may happen after addMessage() returns, so these checks poll. The first
    // one makes sure there is something to scroll; without it the comparison of value and maximum
    // would hold trivially at 0.
    QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
    QTRY_VERIFY(lastRowVisible());
    QTRY_COMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());

    view->addSystemMessage(QStringLiteral("system"));
    QTRY_VERIFY(lastRowVisible());
    // The fifty lines take rows 0 to 49, so the system line is row 50, stored with type 2.
    const ChatMessage last = view->messageModel()->data(view->messageModel()->index(50, 0)).value<ChatMessage>();
    QCOMPARE(last.type, 2);
}

void tst_ChatView::burstOfLinesWithMarkupAndALongLine()
{
    // Markup in both the text and the name, to show that the view takes it as plain characters:
    // the name is compared unchanged at the end.
    view->addMessage(QStringLiteral("<script>x</script><h1>big</h1>\n<table>").repeated(20), QString(),
                     QStringLiteral("<b>mallory</b>"), true);
    view->addMessage(QStringLiteral("x").repeated(200000), QString(), QStringLiteral("long"), true);
    for (int i = 0; i < 1000; ++i)
        view->addMessage(QStringLiteral("burst %1 <i>not italic</i>").arg(i), QString(),
                         QStringLiteral("peer"), true);
    QCOMPARE(view->messageModel()->rowCount(), 1002);
    // The long timeout leaves slow machines time to lay out 1002 rows, one of them added with
    // 200,000 characters.
    QTRY_VERIFY_WITH_TIMEOUT(lastRowVisible(), 30000);
    // Scroll through the long line so that it is painted too.
    view->scrollTo(view->messageModel()->index(1, 0), QAbstractItemView::PositionAtTop);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // repaint() paints at once, so a crash or hang while drawing the long row shows up inside this
    // test.
    view->viewport()->repaint();
    QCOMPARE(view->messageModel()->data(view->messageModel()->index(0, 0)).value<ChatMessage>().senderName,
             QStringLiteral("<b>mallory</b>"));
}

void tst_ChatView::dragSelectsInsideOneBubbleAndMenuCopies()
{
    const QString content = QStringLiteral("abcdefghijkl");
    view->addMessage(content, QString(), QString(), true);
    view->addMessage(QStringLiteral("other bubble"), QString(), QString(), true);
    QTRY_VERIFY(rowRect(1).isValid());

    // The range is half open: from 2 to 7 selects the characters 2, 3, 4, 5 and 6, which are
    // "cdefg".
    drag(charPoint(0, 2), charPoint(0, 7));
    QCOMPARE(view->selectionRow().row(), 0);
    QCOMPARE(view->selectionStart(), 2);
    QCOMPARE(view->selectionEnd(), 7);
    QCOMPARE(view->selectedText(), QStringLiteral("cdefg"));
    // The delegate paints the highlight from its own copy of the range, so it must agree with the
    // view.
    QCOMPARE(view->messageDelegate()->selectionStart(), 2);
    QCOMPARE(view->messageDelegate()->selectionEnd(), 7);

    // A drag that wanders into another bubble keeps the range in the first one.
    QMouseEvent move(QEvent::MouseMove, charPoint(1, 3), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QTest::mousePress(vp(), Qt::LeftButton, Qt::NoModifier, charPoint(0, 1));
    QApplication::sendEvent(vp(), &move);
    QTest::mouseRelease(vp(), Qt::LeftButton, Qt::NoModifier, charPoint(1, 3));
    QCOMPARE(view->selectionRow().row(), 0);
    // Only the row and the anchor are checked here; where the end of the range lands is left open.
    QCOMPARE(view->selectionStart(), 1);

    // Sets the range 2 to 7 again, because the drag before it changed the selection.
    drag(charPoint(0, 2), charPoint(0, 7));
    // The context menu copies exactly the selected characters.
    QTimer::singleShot(0, this, [] {
        // The timer is queued before the event is sent, so it also runs if the menu's own event
        // loop holds up sendEvent(). If no menu opens this does nothing, and the clipboard check
        // below fails because init() emptied the clipboard.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("复制"));
            menu->actions().at(0)->trigger();
            menu->close();
        }
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, charPoint(0, 3), vp()->mapToGlobal(charPoint(0, 3)));
    QApplication::sendEvent(vp(), &menuEvent);
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("cdefg"));
}

void tst_ChatView::selectionAfterSpacesCopiesWhatIsShown()
{
    const QString content = QStringLiteral("a    bcd   e");
    view->addMessage(content, QString(), QString(), true);
    QTRY_VERIFY(rowRect(0).isValid());
    // The four spaces count as characters and as width: "b" has index 5 and "d" index 7. If runs
    // of spaces were collapsed in painting or in the hit test, the points would fall on other
    // characters.
    drag(charPoint(0, 5), charPoint(0, 8));
    QCOMPARE(view->selectedText(), QStringLiteral("bcd"));
}

void tst_ChatView::pressInTheInnerMarginAnchorsAtZero()
{
    view->addMessage(QStringLiteral("hello"), QString(), QString(), true);
    QTRY_VERIFY(rowRect(0).isValid());
    const QRect r = rowRect(0);
    // Six pixels left of where the text starts, but still inside the bubble. The result is an
    // empty range on a valid row, which differs from no selection, where the row is invalid and
    // the start is -1.
    press(QPoint(r.left() + 68 - 6, r.top() + 12 + 2));
    QCOMPARE(view->selectionRow().row(), 0);
    QCOMPARE(view->selectionStart(), 0);
    QCOMPARE(view->selectionEnd(), 0);
}

void tst_ChatView::pressesThatKeepTheSelection_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("another user's avatar") << QStringLiteral("avatar");
    QTest::newRow("the name line") << QStringLiteral("name");
    QTest::newRow("a system line") << QStringLiteral("system");
}

void tst_ChatView::pressesThatKeepTheSelection()
{
    QFETCH(QString, where);
    view->addMessage(QStringLiteral("first message"), QString(), QString(), true);
    view->addMessage(QStringLiteral("named message"), QString(), QStringLiteral("alice"), true);
    view->addSystemMessage(QStringLiteral("system line"));
    QTRY_VERIFY(rowRect(2).isValid());
    // A range must exist before the press, and it lies in row 0 while the presses go to rows 1 and
    // 2. Characters 1 to 3 of "first message" are "irs".
    drag(charPoint(0, 1), charPoint(0, 4));
    QCOMPARE(view->selectedText(), QStringLiteral("irs"));

    QPoint pos;
    if (where == QLatin1String("avatar"))
        pos = rowRect(1).topLeft() + QPoint(28, 30);
    else if (where == QLatin1String("name"))
        pos = rowRect(1).topLeft() + QPoint(70, 3);
    else
        pos = rowRect(2).center();
    press(pos);
    QCOMPARE(view->selectionRow().row(), 0);
    QCOMPARE(view->selectedText(), QStringLiteral("irs"));
}

void tst_ChatView::pressRightOfTheTextAnchorsAtTheEnd()
{
    const QString content = QStringLiteral("mine");
    view->addMessage(content, QString(), QString(), false);
    QTRY_VERIFY(rowRect(0).isValid());
    // On the own line's avatar, right of its bubble.
    press(QPoint(rowRect(0).right() - 20, rowRect(0).top() + 20));
    QCOMPARE(view->selectionRow().row(), 0);
    // A press beyond the text is clamped to its end, here 4 for "mine".
    QCOMPARE(view->selectionStart(), content.size());
}

void tst_ChatView::pressOnEmptySpaceClearsAndNoMenu()
{
    view->addMessage(QStringLiteral("hello world"), QString(), QString(), true);
    QTRY_VERIFY(rowRect(0).isValid());
    drag(charPoint(0, 0), charPoint(0, 5));
    QCOMPARE(view->selectedText(), QStringLiteral("hello"));

    // One short row leaves the bottom of the 400 pixel high view empty, so this point belongs to
    // no row.
    press(QPoint(100, vp()->height() - 5));
    QVERIFY(!view->selectionRow().isValid());
    // -1 stands for no selection, in the view and in the delegate alike.
    QCOMPARE(view->selectionStart(), -1);
    QCOMPARE(view->selectedText(), QString());
    QCOMPARE(view->messageDelegate()->selectionStart(), -1);

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(100, 100), vp()->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(vp(), &menuEvent);
    // The event must stay unaccepted as well as open no menu, so that a parent widget could still
    // handle it.
    QVERIFY(!menuEvent.isAccepted());
    QVERIFY(!QApplication::activePopupWidget());
}

void tst_ChatView::copyKeyCopiesSelectedRows()
{
    view->addMessage(QStringLiteral("one"), QString(), QString(), true);
    view->addMessage(QStringLiteral("two"), QString(), QString(), false);
    view->addSystemMessage(QStringLiteral("three"));
    view->addMessage(QStringLiteral("four"), QString(), QString(), true);
    QTRY_VERIFY(rowRect(3).isValid());

    // Nothing selected: the clipboard keeps what it held.
    QApplication::clipboard()->setText(QStringLiteral("held before"));
    QTest::keySequence(view.get(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("held before"));

    // Rows in the order the selection holds them (here: the order of the
    // clicks), system lines included.
    press(rowRect(2).center(), Qt::LeftButton, Qt::ControlModifier);
    press(rowRect(0).center(), Qt::LeftButton, Qt::ControlModifier);
    press(rowRect(1).center(), Qt::LeftButton, Qt::ControlModifier);
    // Row 3 stays unselected, so the text compared below also shows that unselected rows are left
    // out.
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 3);
    QTest::keySequence(view.get(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("three\none\ntwo"));
}

void tst_ChatView::narrowerViewRewraps()
{
    const QString longText = QStringLiteral("wrap me ").repeated(12);
    for (int i = 0; i < 20; ++i)
        view->addMessage(longText, QString(), QString(), true);
    QTRY_VERIFY(lastRowVisible());
    // The height before the resize is the reference: the same 96 characters must need more lines
    // in a narrower bubble.
    const int tallBefore = rowRect(19).height();

    view->resize(320, 400);
    // The delegate's width limit follows the viewport, not the window, so a scroll bar counts. For
    // a viewport 300 pixels wide the limit is 220, and the text itself may take at most 140.
    QTRY_COMPARE(view->messageDelegate()->maximumWidth(), vp()->width() - 80);
    QVERIFY(view->messageDelegate()->textSize(fm(), longText).width() <= vp()->width() - 160);
    QTRY_VERIFY(rowRect(19).height() > tallBefore);
    // Rewrapping makes the rows above taller too, so the view has to scroll again to keep the last
    // line in sight.
    QTRY_VERIFY(lastRowVisible());
}

void tst_ChatView::selectionFollowsTheStyleSheetFont_data()
{
    QTest::addColumn<int>("sizeMode");
    QTest::newRow("small") << 0;
    QTest::newRow("medium") << 1;
    QTest::newRow("large") << 2;
}

// The application style sheet gives every widget the size mode's font, which
// is not the application's default font: the hit test must use the font the
// bubbles are painted with.
void tst_ChatView::selectionFollowsTheStyleSheetFont()
{
    QFETCH(int, sizeMode);
    ThemeManager::instance()->setSizeMode(sizeMode);
    ThemeManager::instance()->applyStyleSheet();
    // A failed check returns from the function early. The guard still removes the style sheet and
    // sets mode 0, so the following tests measure with the usual font.
    const auto restore = qScopeGuard([] {
        qApp->setStyleSheet(QString());
        ThemeManager::instance()->setSizeMode(0);
    });
    // Replaces the view from init() with one created after the style sheet was applied.
    view = std::make_unique<ChatView>();
    view->resize(500, 400);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));

    view->addMessage(QStringLiteral("abcdefghijklmnopqrstuvwxyz"), QString(), QString(), true);
    view->addMessage(QStringLiteral("the quick brown fox jumps over the lazy dog"), QString(),
                     QStringLiteral("alice"), false);
    QTRY_VERIFY(rowRect(1).isValid());
    // Far into the line on purpose: a small error in character width adds up over 12 to 20
    // characters and would shift the selection.
    drag(charPoint(0, 12), charPoint(0, 20));
    QCOMPARE(view->selectedText(), QStringLiteral("mnopqrst"));

    // The own line, right-aligned: its text area starts tw + 68 left of the row's right edge.
    const QString own = QStringLiteral("the quick brown fox jumps over the lazy dog");
    const int tw = view->messageDelegate()->textSize(fm(), own).width();
    // A row with a sender name has a name line above the bubble, in the small font plus 2 pixels,
    // which pushes the text down by that much.
    const int nameTop = QFontMetrics(ChatMessageDelegate::smallFont(view->font())).height() + 2;
    const QRect r = rowRect(1);
    const auto at = [&](int i) {
        return QPoint(r.left() + r.width() - 68 - tw + fm().horizontalAdvance(own.left(i)) + 1,
                      r.top() + nameTop + 12 + fm().height() / 2);
    };
    // "quick" starts at index 4 and "brown" ends before index 15.
    drag(at(4), at(15));
    QCOMPARE(view->selectedText(), QStringLiteral("quick brown"));
}

QTEST_MAIN(tst_ChatView)
#include "tst_ChatView.moc"
