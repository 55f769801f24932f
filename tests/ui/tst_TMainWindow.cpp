/*
 * Exercises the frameless main window together with its title bar and buttons. A click on a button
 * becomes a request signal of the bar, the window acts on it, and the tests read the result back
 * from window state, flags, icons and geometry. Drags and resizes are sent to the native window,
 * so they pass through the same hit-testing as real input. Each test gets its own window from init
 * and shows it through showWindow when it needs one on screen. Checks that depend on activation,
 * the pointer or server positions are skipped off X11.
 */
#include "ui/TMainWindow.h"
#include "ui/ThemeManager.h"
#include "ui/WindowBar.h"
#include "ui/WindowButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

// Counts the Leave events that reach a widget.
class LeaveCounter : public QObject
{
public:
    int leaves = 0;
    int hoverLeaves = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Leave)
            ++leaves;
        else if (event->type() == QEvent::HoverLeave)
            ++hoverLeaves;
        // Only watches; returning false lets the event go on to the widget.
        return false;
    }
};

// The window's position as the X server has it (not Qt's own idea of it).
QPoint serverPosition(const QWidget &window)
{
    QProcess xwininfo;
    xwininfo.start("xwininfo", {"-id", QString::number(window.winId())});
    // Also false when the tool cannot be started. The caller then gets (-1, -1), which a
    // comparison with the expected position will show.
    if (!xwininfo.waitForFinished(10000))
        return {-1, -1};
    const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
    // The optional minus sign matters: a window partly off the left or top edge has negative
    // coordinates.
    const auto x = QRegularExpression("Absolute upper-left X:\\s+(-?\\d+)").match(out);
    const auto y = QRegularExpression("Absolute upper-left Y:\\s+(-?\\d+)").match(out);
    if (!x.hasMatch() || !y.hasMatch())
        return {-1, -1};
    return {x.captured(1).toInt(), y.captured(1).toInt()};
}

} // namespace

class tst_TMainWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TMainWindow> m_window;
    // The bar occupies the main window's menu slot. The cast gives null when something else, or
    // nothing, is there.
    QWK::WindowBar *bar() const { return qobject_cast<QWK::WindowBar *>(m_window->menuWidget()); }
    QWK::WindowButton *button(const char *name) const
    {
        // Finds a button by the object name that the style sheet and barParts use too; null when
        // there is none.
        return m_window->menuWidget()->findChild<QWK::WindowButton *>(name);
    }
    bool onX() const { return QGuiApplication::platformName() == "xcb"; }
    void showWindow()
    {
        // A fixed place and size, 800 by 400 at (100, 100), from which the drag, resize and
        // pointer tests work out their positions.
        m_window->setGeometry(100, 100, 800, 400);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void barParts_data();
    void barParts();
    void frameless();
    void titleFollowsWindow();
    void iconsComeFromStyleSheet();
    void activeBarColour_data();
    void activeBarColour();
    void maximizeButton();
    void maximizeLeavesNoHover();
    void pin();
    void pinIgnoredWhileMaximized();
    void minimizeAndClose();
    void dragMovesWindow();
    void dragAfterPin();
    void doubleClickOnBarMaximizes();
    void edgeResize();
    void buttonDoubleClick();
    void buttonIconRules();
    void replaceAndTakeWidgets();
};

void tst_TMainWindow::initTestCase()
{
    // Mode 0 is the light theme of activeBarColour_data and the state that test returns to, so the
    // order of tests does not matter.
    ThemeManager::instance()->setThemeMode(0);
}

void tst_TMainWindow::init()
{
    m_window = std::make_unique<TMainWindow>();
}

void tst_TMainWindow::cleanup()
{
    m_window.reset();
}

void tst_TMainWindow::barParts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("systemButton");
    QTest::addColumn<int>("horizontalPolicy");
    // The icon button is the odd one out: fixed in width and without the system-button property.
    QTest::newRow("icon") << "icon-button" << false << false << int(QSizePolicy::Fixed);
    QTest::newRow("pin") << "pin-button" << true << true << int(QSizePolicy::Preferred);
    QTest::newRow("min") << "min-button" << false << true << int(QSizePolicy::Preferred);
    QTest::newRow("max") << "max-button" << true << true << int(QSizePolicy::Preferred);
    QTest::newRow("close") << "close-button" << false << true << int(QSizePolicy::Preferred);
}

void tst_TMainWindow::barParts()
{
    QFETCH(QString, name);
    QFETCH(bool, checkable);
    QFETCH(bool, systemButton);
    QFETCH(int, horizontalPolicy);
    QVERIFY(bar());
    QCOMPARE(bar()->parentWidget(), m_window.get());
    QWK::WindowButton *b = button(qPrintable(name));
    QVERIFY(b);
    QCOMPARE(b->isCheckable(), checkable);
    // Tests that the property is absent, not just false, since an unset property would convert to
    // false as well.
    QCOMPARE(b->property("system-button").isValid(), systemButton);
    if (systemButton)
        QCOMPARE(b->property("system-button").toBool(), true);
    QCOMPARE(int(b->sizePolicy().horizontalPolicy()), horizontalPolicy);

    // Paired by index with the names below, so a widget stored under the wrong role shows up as a
    // name mismatch.
    const QList<QWidget *> order = {bar()->iconButton(), bar()->titleLabel(), bar()->pinButton(),
                                    bar()->minButton(), bar()->maxButton(), bar()->closeButton()};
    const QStringList names = {"icon-button", "win-title-label", "pin-button", "min-button", "max-button",
                               "close-button"};
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order.at(i)->objectName(), names.at(i));
    QCOMPARE(bar()->titleLabel()->alignment(), Qt::AlignCenter);
    QCOMPARE(bar()->titleLabel()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QVERIFY(m_window->testAttribute(Qt::WA_DontCreateNativeAncestors));
}

void tst_TMainWindow::frameless()
{
    QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
    showWindow();
    // The bar sits above the central area, at the window's top edge.
    QCOMPARE(bar()->geometry().top(), 0);
    QCOMPARE(bar()->width(), m_window->width());
}

void tst_TMainWindow::titleFollowsWindow()
{
    m_window->setWindowTitle("test");
    QCOMPARE(bar()->titleLabel()->text(), QString("test"));
    m_window->setWindowTitle("课堂");
    QCOMPARE(bar()->titleLabel()->text(), QString("课堂"));
    // The cache key identifies an icon's contents. An unchanged key shows that the window's own
    // icon does not replace the one on the bar.
    const qint64 iconKey = bar()->iconButton()->icon().cacheKey();
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    m_window->setWindowIcon(QIcon(pixmap));
    QCOMPARE(bar()->iconButton()->icon().cacheKey(), iconKey);

    // A replacement label follows the title too; the old one is gone.
    QPointer<QLabel> old = bar()->titleLabel();
    auto *label = new QLabel;
    bar()->setTitleLabel(label);
    // The replaced label goes away through the event loop, hence the wait. The new label already
    // holds the current title, without another setWindowTitle.
    QTRY_VERIFY(old.isNull());
    QCOMPARE(label->text(), QString("课堂"));
    m_window->setWindowTitle("after");
    QCOMPARE(label->text(), QString("after"));
}

void tst_TMainWindow::iconsComeFromStyleSheet()
{
    // The window is shown first because Qt applies style sheet properties when a widget is
    // polished, which happens by the time it is shown.
    showWindow();
    for (const char *name : {"icon-button", "pin-button", "min-button", "max-button", "close-button"}) {
        QWK::WindowButton *b = button(name);
        QVERIFY2(!b->iconNormal().isNull(), name);
        QVERIFY2(!b->icon().isNull(), name);
    }
    QWK::WindowButton *max = button("max-button");
    QVERIFY(!max->iconChecked().isNull());
    QCOMPARE(max->iconSize(), QSize(12, 12));
    QCOMPARE(button("pin-button")->iconSize(), QSize(15, 15));
    QCOMPARE(button("icon-button")->iconSize(), QSize(18, 18));
    // The button is unchecked, so it shows the normal icon even though a checked one is loaded.
    QCOMPARE(max->icon().cacheKey(), max->iconNormal().cacheKey());
}

void tst_TMainWindow::activeBarColour_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("light") << 0;
    QTest::newRow("dark") << 1;
}

void tst_TMainWindow::activeBarColour()
{
    QFETCH(int, mode);
    if (!onX())
        QSKIP("window activation needs an X server");
    ThemeManager::instance()->setThemeMode(mode);
    // Puts the light theme back when the function is left, also when a failed check returns early.
    struct Restore { ~Restore() { ThemeManager::instance()->setThemeMode(0); } } restore;
    showWindow();
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_COMPARE(bar()->property("bar-active").toBool(), true);
    QLabel *label = bar()->titleLabel();
    // Four pixels inside the label's corner, away from the centred title, so the pixel read is
    // background and not text.
    const QPoint probe = label->geometry().topLeft() + QPoint(4, 4);
    // Polled, since the colour follows the activation only after the style has been applied again.
    QTRY_COMPARE(bar()->grab().toImage().pixel(probe), ThemeManager::instance()->getColor("colorPrimary").rgba());

    QWidget other;
    // Clear of the main window, which spans 100 to 900 across and 100 to 500 down, so neither
    // covers the other.
    other.setGeometry(1000, 600, 200, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    // Requires the property to be set and false. Unset would also read as false and hide a missing
    // update.
    QTRY_VERIFY(bar()->property("bar-active").isValid() && !bar()->property("bar-active").toBool());
    QTRY_COMPARE(bar()->grab().toImage().pixel(probe),
                 ThemeManager::instance()->getColor("colorPrimaryBgHover").rgba());
}

void tst_TMainWindow::maximizeButton()
{
    showWindow();
    QWK::WindowButton *max = button("max-button");
    QSignalSpy spy(bar(), &QWK::WindowBar::maximizeRequested);
    max->click();
    QCOMPARE(spy.count(), 1);
    // The signal carries the wanted state: true asks to maximise.
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QTRY_VERIFY(m_window->isMaximized());
    QVERIFY(max->isChecked());
    // The icon follows the checked state, so a button out of step with the window would show the
    // wrong symbol.
    QCOMPARE(max->icon().cacheKey(), max->iconChecked().cacheKey());

    max->click();
    QTRY_VERIFY(!m_window->isMaximized());
    QVERIFY(!max->isChecked());
    QCOMPARE(max->icon().cacheKey(), max->iconNormal().cacheKey());

    // Any other way of maximising or restoring is followed too.
    m_window->showMaximized();
    QTRY_VERIFY(max->isChecked());
    m_window->showNormal();
    QTRY_VERIFY(!max->isChecked());
}

void tst_TMainWindow::maximizeLeavesNoHover()
{
    if (!onX())
        QSKIP("needs a pointer on an X server");
    showWindow();
    QWK::WindowButton *max = button("max-button");
    // The window's bottom left is (100, 499), so the pointer goes to (110, 699), well below the
    // button at the top edge.
    QCursor::setPos(m_window->geometry().bottomLeft() + QPoint(10, 200));
    LeaveCounter counter;
    max->installEventFilter(&counter);
    // click() needs no pointer over the button. Once the window is maximised the button must
    // receive a Leave and not count as hovered.
    max->click();
    QTRY_VERIFY(counter.leaves >= 1);
    QVERIFY(!max->underMouse());
    m_window->showNormal();
}

void tst_TMainWindow::pin()
{
    showWindow();
    QWK::WindowButton *pinButton = button("pin-button");
    QSignalSpy spy(bar(), &QWK::WindowBar::pinRequested);
    pinButton->click();
    QCOMPARE(spy.count(), 1);
    QVERIFY(m_window->windowFlags() & Qt::WindowStaysOnTopHint);
    // Adding the stay-on-top flag must keep the other flags; losing this one would bring back the
    // system's frame.
    QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
    // Qt hides a window whose flags are changed, so the window has to be shown again as part of
    // pinning.
    QVERIFY(m_window->isVisible());
    QVERIFY(pinButton->isChecked());
    QCOMPARE(pinButton->icon().cacheKey(), pinButton->iconChecked().cacheKey());

    pinButton->click();
    QVERIFY(!(m_window->windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(m_window->isVisible());
    QVERIFY(!pinButton->isChecked());
}

void tst_TMainWindow::pinIgnoredWhileMaximized()
{
    showWindow();
    m_window->showMaximized();
    QTRY_VERIFY(m_window->isMaximized());
    QWK::WindowButton *pinButton = button("pin-button");
    pinButton->click();
    // A maximised window leaves its flags alone, in contrast to pin, where the same click sets the
    // hint.
    QVERIFY(!(m_window->windowFlags() & Qt::WindowStaysOnTopHint));
    // The click toggled the button itself; nothing resets it.
    QVERIFY(pinButton->isChecked());
}

void tst_TMainWindow::minimizeAndClose()
{
    showWindow();
    button("min-button")->click();
    // Tested as a bit because the state may hold other flags beside the minimised one.
    QTRY_VERIFY(m_window->windowState() & Qt::WindowMinimized);
    m_window->showNormal();
    QTRY_VERIFY(!(m_window->windowState() & Qt::WindowMinimized));
    button("close-button")->click();
    QTRY_VERIFY(!m_window->isVisible());
}

void tst_TMainWindow::dragMovesWindow()
{
    if (!onX())
        QSKIP("needs an X server");
    showWindow();
    QWindow *window = m_window->windowHandle();
    const QPoint start = m_window->pos();
    // Waits until the server and Qt agree on the start. A late placement during the drag would
    // distort the distance measured.
    QTRY_COMPARE(serverPosition(*m_window), start);

    // Press on the title label (a drag area), move, release.
    const QPoint press = bar()->titleLabel()->geometry().center();
    const QPoint delta(120, 70);
    // Kept in screen coordinates, taken before the window moves. After a move by (120, 70) the
    // same screen point maps back to press, which is where the release must go.
    const QPoint target = window->mapToGlobal(press + delta);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(window, press + delta);
    // The window has moved under the pointer: release where the pointer is.
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(target));
    QTRY_COMPARE(m_window->pos(), start + delta);
    // Asked of the server as well, since Qt's own record could change without the window having
    // moved.
    QTRY_COMPARE(serverPosition(*m_window), start + delta);

    // A plain click on the bar moves nothing.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, press);
    QCOMPARE(m_window->pos(), start + delta);

    // A press on a system button is the button's, not a drag.
    QSignalSpy minSpy(bar(), &QWK::WindowBar::minimizeRequested);
    const QPoint onButton = bar()->minButton()->geometry().center();
    const QPoint before = m_window->pos();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onButton);
    // The same kind of gesture as the drag above, but started on a button and released 40 pixels
    // away in each direction.
    QTest::mouseMove(window, onButton + QPoint(40, 40));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, onButton + QPoint(40, 40));
    QCOMPARE(m_window->pos(), before);
    // The pin button is declared hit-test visible: it takes its clicks.
    QSignalSpy pinSpy(bar(), &QWK::WindowBar::pinRequested);
    const QPoint onPin = bar()->pinButton()->geometry().center();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onPin);
    QCOMPARE(pinSpy.count(), 1);
    QCOMPARE(m_window->pos(), before);
}

void tst_TMainWindow::dragAfterPin()
{
    if (!onX())
        QSKIP("needs an X server");
    showWindow();
    // Changing the flags may give the widget a new native window; the agent
    // must follow it.
    button("pin-button")->click();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Fetched after the pin click, because a handle taken earlier could belong to a native window
    // that has since been replaced.
    QWindow *window = m_window->windowHandle();
    const QPoint start = m_window->pos();
    const QPoint press = bar()->titleLabel()->geometry().center();
    // Left and down this time, so a negative offset is covered too.
    const QPoint target = window->mapToGlobal(press + QPoint(-40, 30));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(window, press + QPoint(-40, 30));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(target));
    QTRY_COMPARE(m_window->pos(), start + QPoint(-40, 30));
}

void tst_TMainWindow::doubleClickOnBarMaximizes()
{
    showWindow();
    QWindow *window = m_window->windowHandle();
    const QPoint onTitle = bar()->titleLabel()->geometry().center();
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, onTitle);
    QTRY_VERIFY(m_window->isMaximized());
    QTRY_VERIFY(button("max-button")->isChecked());
    // The centre is worked out again because the bar is wider while the window is maximised.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, bar()->titleLabel()->geometry().center());
    QTRY_VERIFY(!m_window->isMaximized());
}

void tst_TMainWindow::edgeResize()
{
    if (!onX())
        QSKIP("needs an X server");
    showWindow();
    QWindow *window = m_window->windowHandle();
    const QSize start = m_window->size();
    // Two pixels inside the bottom right corner, within the strip that resizes instead of
    // clicking.
    const QPoint corner(m_window->width() - 2, m_window->height() - 2);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, corner);
    // Moving inwards by 60 and 40 takes the window from 800 by 400 to 740 by 360. The top left
    // corner stays put, so the release can use the same window coordinates.
    QTest::mouseMove(window, corner - QPoint(60, 40));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, corner - QPoint(60, 40));
    QTRY_COMPARE(m_window->size(), start - QSize(60, 40));
}

void tst_TMainWindow::buttonDoubleClick()
{
    QWK::WindowButton b;
    b.setCheckable(true);
    QSignalSpy doubleClicked(&b, &QWK::WindowButton::doubleClicked);
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    // The same pair of events is sent with each button; only the left one may count as a
    // double-click.
    for (Qt::MouseButton mouseButton : {Qt::RightButton, Qt::LeftButton}) {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), mouseButton, mouseButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&b, &event);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), mouseButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&b, &release);
    }
    QCOMPARE(doubleClicked.count(), 1);
    // The release after a double-click must not count as a click. Otherwise the checkable button
    // would toggle, which the next check rules out.
    QCOMPARE(clicked.count(), 0);
    QVERIFY(!b.isChecked());
}

void tst_TMainWindow::buttonIconRules()
{
    // Builds a plain icon of one colour. Copies of a QIcon share its cache key, so comparing keys
    // tells which of the three is in use.
    auto icon = [](Qt::GlobalColor c) {
        QPixmap p(8, 8);
        p.fill(c);
        return QIcon(p);
    };
    const QIcon normal = icon(Qt::red), checked = icon(Qt::green), disabled = icon(Qt::blue);
    QWK::WindowButton b;
    b.setCheckable(true);
    b.setIconNormal(normal);
    // Setting the icon for the current state takes effect at once, with no reload call.
    QCOMPARE(b.icon().cacheKey(), normal.cacheKey());
    b.setIconChecked(checked);
    b.setChecked(true);
    QCOMPARE(b.icon().cacheKey(), checked.cacheKey());
    // Disabling alone does not reload the icon.
    b.setEnabled(false);
    QCOMPARE(b.icon().cacheKey(), checked.cacheKey());
    // A disabled button without a disabled icon falls back to the checked one.
    b.reloadIcon();
    QCOMPARE(b.icon().cacheKey(), checked.cacheKey());
    b.setIconDisabled(disabled);
    // The button is already disabled, so its new icon applies immediately and wins over the
    // checked one.
    QCOMPARE(b.icon().cacheKey(), disabled.cacheKey());
    b.setEnabled(true);
    // Enabling alone would leave the old icon, as disabling did; the change of checked state is
    // what brings the normal one back.
    b.setChecked(false);
    QCOMPARE(b.icon().cacheKey(), normal.cacheKey());
}

void tst_TMainWindow::replaceAndTakeWidgets()
{
    QWK::WindowBar standalone;
    // Position 3 is the pin button's place. An empty place gives null.
    QCOMPARE(standalone.takeWidgetAt(3), nullptr);
    QPointer<QWK::WindowButton> first = new QWK::WindowButton;
    // Setting the button also connects its click to the bar's pinRequested, with no window
    // involved.
    standalone.setPinButton(first);
    QSignalSpy spy(&standalone, &QWK::WindowBar::pinRequested);
    first->setCheckable(true);
    first->click();
    QCOMPARE(spy.count(), 1);

    auto *second = new QWK::WindowButton;
    standalone.setPinButton(second);
    QCOMPARE(standalone.pinButton(), second);
    first->click(); // disconnected from the bar
    QCOMPARE(spy.count(), 1);
    // A replaced button is deleted by the bar through the event loop; the caller must not delete
    // it.
    QTRY_VERIFY(first.isNull());

    // Taking differs from replacing: the button is handed over alive, and the caller owns it,
    // hence the delete below.
    QWidget *taken = standalone.takeWidgetAt(3);
    QCOMPARE(taken, second);
    QCOMPARE(standalone.pinButton(), nullptr);
    QCOMPARE(standalone.takeWidgetAt(3), nullptr);
    delete taken;
    // The layout still holds seven items, so taking a widget leaves a placeholder and the other
    // positions do not shift.
    QCOMPARE(standalone.layout()->count(), 7);

    // A null widget leaves the position empty.
    standalone.setCloseButton(nullptr);
    QCOMPARE(standalone.closeButton(), nullptr);
    // A position outside the bar gives null, just like an empty one.
    QCOMPARE(standalone.takeWidgetAt(42), nullptr);
}

QTEST_MAIN(tst_TMainWindow)
#include "tst_TMainWindow.moc"
