/*
 * Checks the shared overlay that lays a busy mask over a widget and fades it out again. The tests
 * find masks as named child widgets of the target, so a fading mask still counts until it is
 * deleted. The overlay outlives each test; init therefore makes a new target, and cleanup hides
 * its mask before destroying it. Time-outs that must not fire are checked with a later one on a
 * second widget.
 */
#include "ui/MaskOverlay.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class tst_MaskOverlay : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_target;
    static QList<QWidget *> masksOf(QWidget *target)
    {
        return target->findChildren<QWidget *>("mask-overlay", Qt::FindDirectChildrenOnly);
    }
    static MaskOverlay *overlay() { return MaskOverlay::instance(); }

private slots:
    void init();
    void cleanup();

    void singleton();
    void oneMaskPerTarget();
    void maskCoversTargetAndTakesClicks();
    void resizeFollowsTarget();
    void hideWithoutTargetUsesLastTarget();
    void hideFallsBackToActiveWindowWhenLastTargetIsGone();
    void timeoutRunsActionOnce();
    void hideCancelsTimeout();
    void closeStartsFadeOut();
    void noTarget_data();
    void noTarget();
    void targetDestroyedWhileMasked();
};

void tst_MaskOverlay::init()
{
    m_target = std::make_unique<QWidget>();
    m_target->setGeometry(200, 200, 500, 300);
    m_target->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_target.get()));
}

void tst_MaskOverlay::cleanup()
{
    overlay()->hideMask(m_target.get());
    m_target.reset();
}

void tst_MaskOverlay::singleton()
{
    QCOMPARE(overlay(), MaskOverlay::instance());
    // Owned by the application object, which is not a widget; noTarget depends on that.
    QCOMPARE(overlay()->parent(), QCoreApplication::instance());
}

void tst_MaskOverlay::oneMaskPerTarget()
{
    overlay()->showMask(m_target.get());
    overlay()->showMask(m_target.get());
    QCOMPARE(masksOf(m_target.get()).size(), 1);
    QPointer<QWidget> mask = masksOf(m_target.get()).first();
    auto *bar = mask->findChild<QProgressBar *>();
    QVERIFY(bar);
    // A range from 0 to 0 makes QProgressBar show a busy animation instead of a percentage.
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 0);
    QCOMPARE(bar->size(), QSize(200, 20));

    overlay()->hideMask(m_target.get());
    // During the fade-out a new show builds a new mask.
    overlay()->showMask(m_target.get());
    // One mask is fading and one is new. Reusing the fading one would leave the target uncovered
    // when it is deleted.
    QCOMPARE(masksOf(m_target.get()).size(), 2);
    QTRY_VERIFY(mask.isNull());
    QCOMPARE(masksOf(m_target.get()).size(), 1);
    overlay()->hideMask(m_target.get());
    QTRY_COMPARE(masksOf(m_target.get()).size(), 0);
}

void tst_MaskOverlay::maskCoversTargetAndTakesClicks()
{
    auto *button = new QPushButton("under", m_target.get());
    button->setGeometry(10, 10, 100, 30);
    button->show();
    QSignalSpy clicked(button, &QPushButton::clicked);
    overlay()->showMask(m_target.get());
    QWidget *mask = masksOf(m_target.get()).first();
    QCOMPARE(mask->geometry(), m_target->rect());
    QVERIFY(!mask->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The button is a child of the same target, so getting the mask here shows that it is stacked
    // on top.
    QCOMPARE(m_target->childAt(button->geometry().center()), mask);
    // Clicks the native window so that Qt picks the receiver by position. A click sent straight to
    // the button would bypass the mask.
    QTest::mouseClick(m_target->windowHandle(), Qt::LeftButton, Qt::NoModifier, button->geometry().center());
    QCOMPARE(clicked.count(), 0);
}

void tst_MaskOverlay::resizeFollowsTarget()
{
    overlay()->showMask(m_target.get());
    m_target->resize(640, 480);
    QTRY_COMPARE(masksOf(m_target.get()).first()->size(), QSize(640, 480));
}

void tst_MaskOverlay::hideWithoutTargetUsesLastTarget()
{
    QWidget other;
    other.setGeometry(800, 200, 200, 200);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // Makes another window the active one, so a hide that went by the active window would miss the
    // mask.
    other.activateWindow();
    overlay()->showMask(m_target.get());
    overlay()->hideMask();
    QTRY_COMPARE(masksOf(m_target.get()).size(), 0);
}

void tst_MaskOverlay::hideFallsBackToActiveWindowWhenLastTargetIsGone()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("window activation needs an X server");
    m_target->activateWindow();
    QTRY_VERIFY(m_target->isActiveWindow());
    overlay()->showMask(m_target.get());
    auto *temporary = new QWidget;
    // The temporary widget becomes the last target and is then deleted, which leaves hideMask only
    // the active window to go by.
    overlay()->showMask(temporary);
    delete temporary;
    overlay()->hideMask();
    QTRY_COMPARE(masksOf(m_target.get()).size(), 0);
}

void tst_MaskOverlay::timeoutRunsActionOnce()
{
    int calls = 0;
    overlay()->showMask(m_target.get(), 100, 0, [&calls] { ++calls; });
    QTRY_COMPARE(calls, 1);
    QTRY_COMPARE(masksOf(m_target.get()).size(), 0);
    // Checked again once the mask is gone, in case the fade-out ran the action a second time.
    QCOMPARE(calls, 1);
}

void tst_MaskOverlay::hideCancelsTimeout()
{
    int calls = 0;
    overlay()->showMask(m_target.get(), 50, 0, [&calls] { ++calls; });
    // A second show keeps the first mask and drops its action.
    int secondCalls = 0;
    // Due after 20 ms, earlier than the first, so an action wrongly accepted here would have run
    // by the time the witness reports.
    overlay()->showMask(m_target.get(), 20, 0, [&secondCalls] { ++secondCalls; });
    overlay()->hideMask(m_target.get());
    QTRY_COMPARE(masksOf(m_target.get()).size(), 0);
    overlay()->showMask(m_target.get());

    // A later time-out on another target: once it has run, the cancelled
    // (earlier) one would have run too.
    QWidget witness;
    witness.resize(50, 50);
    bool witnessed = false;
    overlay()->showMask(&witness, 150, 0, [&witnessed] { witnessed = true; });
    QTRY_VERIFY(witnessed);
    QCOMPARE(calls, 0);
    QCOMPARE(secondCalls, 0);
    // The mask from the latest show is still up, so the cancelled time-out did not hide it either.
    QCOMPARE(masksOf(m_target.get()).size(), 1);
}

void tst_MaskOverlay::closeStartsFadeOut()
{
    overlay()->showMask(m_target.get());
    // Closing only hides the target; the object lives on, so its children can still be counted.
    m_target->close();
    QTRY_COMPARE(masksOf(m_target.get()).size(), 0);
}

void tst_MaskOverlay::noTarget_data()
{
    QTest::addColumn<int>("mode");
    // The overlay's parent is the application, as singleton checks, so this mode finds no widget
    // to cover.
    QTest::newRow("overlay's parent") << 2;
    QTest::newRow("unknown mode") << 7;
}

void tst_MaskOverlay::noTarget()
{
    QFETCH(int, mode);
    // Has to be announced before the call. The test also fails if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "No suitable target window found");
    const auto allMasks = [] {
        int n = 0;
        // With no target to search, masks are counted over the whole application, and the count is
        // compared before and after.
        for (QWidget *w : QApplication::allWidgets())
            n += w->objectName() == QLatin1String("mask-overlay");
        return n;
    };
    const int before = allMasks();
    overlay()->showMask(nullptr, 0, mode);
    QCoreApplication::processEvents();
    QCOMPARE(allMasks(), before);
}

void tst_MaskOverlay::targetDestroyedWhileMasked()
{
    auto *target = new QWidget;
    target->resize(100, 100);
    target->show();
    int calls = 0;
    overlay()->showMask(target, 50, 0, [&calls] { ++calls; });
    // The mask is a child of the target and dies with it, while the 50 ms time-out is still
    // pending.
    delete target;
    // Neither the time-out nor a hide touches the dead target.
    overlay()->hideMask();
    QWidget witness;
    bool witnessed = false;
    overlay()->showMask(&witness, 150, 0, [&witnessed] { witnessed = true; });
    QTRY_VERIFY(witnessed);
    QCOMPARE(calls, 0);
    // A new target, possibly at the same address, gets a fresh mask.
    auto *next = new QWidget;
    next->resize(100, 100);
    // If the overlay still held an entry for the old address, it could take this widget for one
    // already masked.
    overlay()->showMask(next);
    QCOMPARE(masksOf(next).size(), 1);
    overlay()->hideMask(next);
    delete next;
}

QTEST_MAIN(tst_MaskOverlay)
#include "tst_MaskOverlay.moc"
