#include "common/TestHelpers.h"
#include "platform/SecretStore.h"
#include "ui/BubbleTip.h"
#include "ui/LoginWidget.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

// Built twice: against the test run's secret service, and (with
// LC_TEST_NO_SECRET_SERVICE) with the session bus pointing nowhere.

namespace {

const char kPassword[] = "Pw-7f3c!секрет";

QString settingsFileText()
{
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Closes the next modal message box and reports its title and text.
[[maybe_unused]] void closeNextMessageBox(QString *title, QString *text)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, title, text] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *title = box->windowTitle();
            *text = box->text();
            box->accept();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

QList<BubbleTip *> visibleTips()
{
    QList<BubbleTip *> tips;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *tip = qobject_cast<BubbleTip *>(w))
            tips.append(tip);
    }
    return tips;
}

} // namespace

class tst_LoginWidget : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LoginWidget> m_page;
    QLineEdit *field(const char *name) const { return m_page->findChild<QLineEdit *>(name); }
    QCheckBox *remember() const { return m_page->findChild<QCheckBox *>("rememberPassword"); }
    QPushButton *button(const char *name) const { return m_page->findChild<QPushButton *>(name); }
    QWidget *child(const char *name) const { return m_page->findChild<QWidget *>(name); }
    void makePage(int width = 1280, int height = 600)
    {
        m_page = std::make_unique<LoginWidget>();
        m_page->resize(width, height);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void triggerLayout(const QString &text)
    {
        auto *menu = m_page->findChild<QMenu *>("layoutMenu");
        QVERIFY(menu);
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        QFAIL("no such layout action");
    }
    void login(const QString &user, const QString &password, bool rememberIt)
    {
        field("username")->setText(user);
        field("password")->setText(password);
        remember()->setChecked(rememberIt);
        button("login-button")->click();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

#ifndef LC_TEST_NO_SECRET_SERVICE
    void startsEmptyWithDefaults();
    void validation_data();
    void validation();
    void layoutModes();
    void widthFallback();
    void layoutButtonOpensMenuOnlyWhenWide();
    void controlPanelStaysInCorner();
    void rememberedPasswordRoundTrip();
    void forgettingRemovesEverything();
    void themeToggle();
    void languageSelectorChangesNothing();
    void keyboardSignIn_data();
    void keyboardSignIn();
    void screenshots_data();
    void screenshots();
#else
    void withoutSecretServiceRemembersUserOnly();
#endif
};

void tst_LoginWidget::initTestCase()
{
    ThemeManager::instance()->setThemeMode(0);
    QSettings().clear();
}

void tst_LoginWidget::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue("deployment/defaultUsername", "demo-user");
    settings.setValue("deployment/defaultPassword", "demo-pass");
    settings.sync();
}

void tst_LoginWidget::cleanup()
{
    m_page.reset();
    for (BubbleTip *tip : visibleTips())
        delete tip;
    ThemeManager::instance()->setThemeMode(0);
}

#ifndef LC_TEST_NO_SECRET_SERVICE

void tst_LoginWidget::startsEmptyWithDefaults()
{
    QSettings().clear();
    makePage();
    QCOMPARE(field("username")->text(), QString());
    QCOMPARE(field("password")->text(), QString());
    QCOMPARE(field("password")->echoMode(), QLineEdit::Password);
    QVERIFY(!remember()->isChecked());
    QCOMPARE(field("username")->placeholderText(), QString("Enter username"));
    QCOMPARE(remember()->text(), QString("Remember password"));
    QCOMPARE(button("login-button")->text(), QString("Login"));
    m_page.reset();

    init();
    makePage();
    QCOMPARE(field("username")->text(), QString("demo-user"));
    QCOMPARE(field("password")->text(), QString("demo-pass"));
}

void tst_LoginWidget::validation_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("both empty") << "" << "" << false;
    QTest::newRow("no user") << "" << "pw" << false;
    QTest::newRow("no password") << "bob" << "" << false;
    QTest::newRow("spaces count as a name") << "   " << "pw" << true;
    QTest::newRow("filled") << "bob" << "pw" << true;
}

void tst_LoginWidget::validation()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    makePage();
    QSignalSpy spy(m_page.get(), &LoginWidget::loginRequested);
    QString title, text;
    if (!accepted)
        closeNextMessageBox(&title, &text);
    login(user, password, false);
    if (accepted) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), user);
        QCOMPARE(spy.at(0).at(1).toString(), password);
        QCOMPARE(QSettings().value("rememberPassword").toBool(), false);
    } else {
        QCOMPARE(spy.count(), 0);
        QCOMPARE(title, QString("Error"));
        QCOMPARE(text, QString("Please fill all fields"));
        QVERIFY(!QSettings().contains("rememberPassword"));
    }
}

void tst_LoginWidget::layoutModes()
{
    makePage();
    QWidget *form = child("formContainer");
    QWidget *side = child("sidePanel");
    // Starts in the right layout: side panel left, form right.
    QTRY_VERIFY(side->geometry().right() < form->geometry().left());
    QVERIFY(qAbs(form->width() * 66 - side->width() * 34) < 100 * 2);

    triggerLayout("左侧布局");
    QTRY_VERIFY(form->geometry().right() < side->geometry().left());

    triggerLayout("居中布局");
    QTRY_COMPARE(side->geometry(), m_page->rect());
    QTRY_VERIFY(qAbs(form->geometry().center().x() - m_page->rect().center().x()) <= 1);
    // The side panel lies behind the form.
    QCOMPARE(m_page->childAt(form->geometry().center())->window(), m_page.get());
    QVERIFY(m_page->childAt(form->geometry().center()) != side);
    m_page->resize(1400, 700);
    QTRY_COMPARE(side->geometry(), m_page->rect());

    triggerLayout("右侧布局");
    QTRY_VERIFY(side->geometry().right() < form->geometry().left());
}

void tst_LoginWidget::widthFallback()
{
    makePage(1024, 600);
    QPushButton *layoutButton = button("layoutToggle");
    QWidget *side = child("sidePanel");
    QTRY_VERIFY(layoutButton->isVisible());
    QVERIFY(side->geometry() != m_page->rect());

    m_page->resize(1023, 600);
    QTRY_VERIFY(!layoutButton->isVisible());
    QTRY_COMPARE(side->geometry(), m_page->rect());

    m_page->resize(1300, 600);
    QTRY_VERIFY(layoutButton->isVisible());
    QTRY_COMPARE(side->geometry(), m_page->rect());
}

void tst_LoginWidget::layoutButtonOpensMenuOnlyWhenWide()
{
    makePage(1280, 600);
    auto *menu = m_page->findChild<QMenu *>("layoutMenu");
    bool opened = false;
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&opened, menu] {
        if (QApplication::activePopupWidget() == menu) {
            opened = true;
            menu->close();
        }
    });
    poll->start(10);
    button("layoutToggle")->click(); // returns once the menu has closed
    QVERIFY(opened);

    opened = false;
    m_page->resize(900, 600);
    button("layoutToggle")->click();
    QVERIFY(!opened);
    QVERIFY(!menu->isVisible());
    delete poll;
}

void tst_LoginWidget::controlPanelStaysInCorner()
{
    makePage();
    QWidget *panel = child("controlPanel");
    for (QSize size : {QSize(1280, 600), QSize(900, 500), QSize(1500, 800)}) {
        m_page->resize(size);
        QTRY_COMPARE(panel->geometry().topRight(), QPoint(size.width() - 10 - 1, 10));
        QCOMPARE(panel->height(), 42);
    }
}

void tst_LoginWidget::rememberedPasswordRoundTrip()
{
    makePage();
    QSignalSpy spy(m_page.get(), &LoginWidget::loginRequested);
    login("alice", kPassword, true);
    QCOMPARE(spy.count(), 1);

    // The secret service answers jobs in order: once this read is back, the
    // page's write has landed.
    SecretStore store(QStringLiteral("liveclass:LiveClass/%1").arg(QCoreApplication::applicationName()));
    QSignalSpy read(&store, &SecretStore::readFinished);
    store.read("password");
    QVERIFY(read.wait(10000));
    QCOMPARE(read.at(0).at(1).value<SecretStore::Status>(), SecretStore::Ok);
    QCOMPARE(read.at(0).at(2).toString(), QString(kPassword));

    const QString file = settingsFileText();
    QVERIFY(file.contains("alice"));
    QVERIFY(!file.contains(kPassword));
    QVERIFY(!file.contains(QString(kPassword).toUtf8().toBase64()));
    QVERIFY(!QSettings().contains("password"));
    QCOMPARE(QSettings().value("rememberPassword").toBool(), true);

    m_page.reset();
    makePage();
    QCOMPARE(field("username")->text(), QString("alice"));
    QVERIFY(remember()->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(field("password")->text(), QString(kPassword), 10000);
}

void tst_LoginWidget::forgettingRemovesEverything()
{
    makePage();
    login("carol", kPassword, true);
    m_page.reset();
    makePage();
    QTRY_COMPARE_WITH_TIMEOUT(field("password")->text(), QString(kPassword), 10000);
    login("carol", kPassword, false);

    QSettings settings;
    QVERIFY(!settings.contains("username"));
    QVERIFY(!settings.contains("password"));
    QCOMPARE(settings.value("rememberPassword").toBool(), false);

    SecretStore store(QStringLiteral("liveclass:LiveClass/%1").arg(QCoreApplication::applicationName()));
    QSignalSpy read(&store, &SecretStore::readFinished);
    store.read("password");
    QVERIFY(read.wait(10000));
    QCOMPARE(read.at(0).at(1).value<SecretStore::Status>(), SecretStore::NotFound);

    m_page.reset();
    makePage();
    QCOMPARE(field("username")->text(), QString("demo-user"));
    QCOMPARE(field("password")->text(), QString("demo-pass"));
    QVERIFY(!remember()->isChecked());
}

void tst_LoginWidget::themeToggle()
{
    makePage();
    QPushButton *dark = button("darkToggle");
    QWidget *form = child("formContainer");
    QWidget *side = child("sidePanel");
    QCOMPARE(dark->toolTip(), QString("切换暗黑模式"));
    QVERIFY(form->styleSheet().contains("#FFFFFFFF"));
    QVERIFY(side->styleSheet().contains("rgba(7, 7, 9, 20)"));

    dark->click();
    QCOMPARE(ThemeManager::instance()->themeMode(), 1);
    QCOMPARE(form->styleSheet(), QString("QWidget#formContainer{background-color: #FF14161A;}"));
    QVERIFY(side->styleSheet().contains("rgba(7, 7, 9, 30)"));
    QCOMPARE(dark->toolTip(), QString("切换亮色模式"));
    const QColor primary = ThemeManager::instance()->getColor("colorPrimary");
    QVERIFY(side->styleSheet().contains(
        QString("stop:0.48 rgba(%1, %2, %3, 122)").arg(primary.red()).arg(primary.green()).arg(primary.blue())));
    QVERIFY(child("controlPanel")->styleSheet().contains(
        ThemeManager::instance()->getColor("colorFill").name(QColor::HexArgb)));

    dark->click();
    QCOMPARE(ThemeManager::instance()->themeMode(), 0);
    QVERIFY(form->styleSheet().contains("#FFFFFFFF"));
    QVERIFY(side->styleSheet().contains("rgba(7, 7, 9, 20)"));
    QCOMPARE(dark->toolTip(), QString("切换暗黑模式"));
}

namespace {
// Counts the language-change events a widget receives.
class LanguageChangeCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ++count;
        return false;
    }
};
} // namespace

void tst_LoginWidget::languageSelectorChangesNothing()
{
    makePage();
    auto *box = m_page->findChild<QComboBox *>();
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QString("中文"));
    QCOMPARE(box->itemData(1).toString(), QString("en_US"));
    QCOMPARE(box->currentIndex(), 0);

    // The resources hold no translation: choosing a language installs no
    // translator (no language change reaches the page) and re-labels nothing.
    LanguageChangeCounter counter;
    m_page->installEventFilter(&counter);
    field("password")->setPlaceholderText(QStringLiteral("marker"));
    box->setCurrentIndex(1);
    box->setCurrentIndex(0);
    QCoreApplication::processEvents();
    QCOMPARE(counter.count, 0);
    QCOMPARE(field("password")->placeholderText(), QString("marker"));
    QCOMPARE(button("login-button")->text(), QString("Login"));
    m_page->removeEventFilter(&counter);
}

void tst_LoginWidget::keyboardSignIn_data()
{
    QTest::addColumn<QString>("knownUser");
    QTest::newRow("nothing filled in") << QString();
    QTest::newRow("user name proposed") << QStringLiteral("demo-user");
}

// From the moment the page shows, a person can sign in with the keyboard
// alone: the focus sits in the first field to fill, Tab runs user name,
// password, remember, Login, and Return in the password signs in.
void tst_LoginWidget::keyboardSignIn()
{
    QFETCH(QString, knownUser);
    if (knownUser.isEmpty())
        QSettings().clear();
    makePage();
    QVERIFY(TestHelpers::activate(m_page->windowHandle()));
    QCOMPARE(field("username")->text(), knownUser);
    QSignalSpy requested(m_page.get(), &LoginWidget::loginRequested);

    if (knownUser.isEmpty()) {
        QCOMPARE(QApplication::focusWidget(), field("username"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed-user"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    QCOMPARE(QApplication::focusWidget(), field("password"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), remember());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button("login-button"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), field("password"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    QCOMPARE(requested.count(), 1);
    const QString user = knownUser.isEmpty() ? QStringLiteral("typed-user") : knownUser;
    QCOMPARE(requested.first().at(0).toString(), user);
    // Reaching a field by Tab selects what it holds, so typing replaces it.
    QCOMPARE(requested.first().at(1).toString(), QStringLiteral("secret"));
}

void tst_LoginWidget::screenshots_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("formColour");
    QTest::newRow("light") << 0 << "#ffffff";
    QTest::newRow("dark") << 1 << "#14161a";
}

void tst_LoginWidget::screenshots()
{
    QFETCH(int, mode);
    QFETCH(QString, formColour);
    ThemeManager::instance()->setThemeMode(mode);
    makePage();
    QWidget *form = child("formContainer");
    QPushButton *loginButton = button("login-button");
    QTRY_VERIFY(form->width() > 0 && loginButton->isVisible());
    const QImage shot = m_page->grab().toImage();
    if (qEnvironmentVariableIsSet("LC_SCREENSHOT_DIR"))
        shot.save(QString("%1/login-%2.png").arg(qEnvironmentVariable("LC_SCREENSHOT_DIR"), QTest::currentDataTag()));

    // The form's background, near its top-left corner.
    const QPoint formPoint = form->geometry().topLeft() + QPoint(5, 5);
    QCOMPARE(QColor(shot.pixel(formPoint)).name(), formColour);
    // The Login button is filled with the primary colour.
    const QPoint buttonPoint = loginButton->mapTo(m_page.get(), QPoint(5, loginButton->height() / 2));
    QCOMPARE(QColor(shot.pixel(buttonPoint)).name(), ThemeManager::instance()->getColor("colorPrimary").name());
    // The side panel's gradient is darker than white in both modes.
    const QWidget *side = child("sidePanel");
    const QColor sideColour(shot.pixel(side->geometry().topLeft() + QPoint(5, 5)));
    QVERIFY(sideColour.lightness() < 255);
}

#else

void tst_LoginWidget::withoutSecretServiceRemembersUserOnly()
{
    makePage();
    login("dave", kPassword, true);
    QTRY_COMPARE_WITH_TIMEOUT(visibleTips().size(), 1, 10000);
    auto *label = visibleTips().first()->findChild<QLabel *>();
    QVERIFY(label->text().contains("密码未保存"));

    // Told once only.
    login("dave", kPassword, true);
    SecretStore store(QStringLiteral("liveclass:LiveClass/%1").arg(QCoreApplication::applicationName()));
    QSignalSpy read(&store, &SecretStore::readFinished);
    store.read("password");
    QVERIFY(read.wait(10000));
    QCOMPARE(read.at(0).at(1).value<SecretStore::Status>(), SecretStore::Unavailable);
    QCOMPARE(visibleTips().size(), 1);

    QVERIFY(!settingsFileText().contains(kPassword));
    m_page.reset();
    makePage();
    QCOMPARE(field("username")->text(), QString("dave"));
    QVERIFY(remember()->isChecked());
    QSignalSpy again(&store, &SecretStore::readFinished);
    store.read("password");
    QVERIFY(again.wait(10000));
    QCOMPARE(field("password")->text(), QString("demo-pass"));
}

#endif

int main(int argc, char *argv[])
{
#ifdef LC_TEST_NO_SECRET_SERVICE
    // No session bus, hence no secret service, for this process.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/liveclass-no-bus", 1);
#endif
    QApplication app(argc, argv);
    tst_LoginWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LoginWidget.moc"
