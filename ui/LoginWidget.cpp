/*
 * Builds the sign-in page and keeps its widgets and state in a private object. Setup creates the
 * form, side panel and floating controls, then arranges them, loads the remembered values and
 * applies the theme. Signing in emits the typed credentials first and then stores or forgets them,
 * as the check box says. The user name and the check box go through the settings, the password
 * through the secret store, whose results come back by signal. The layout mode is shared by the
 * menu and the resize handling, and a narrow page forces the centred layout.
 */
#include "ui/LoginWidget.h"

#include "network/DeploymentSettings.h"
#include "platform/SecretStore.h"
#include "ui/BubbleTip.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QTranslator>
#include <QVBoxLayout>

namespace {

// From this page width on, the user may choose a layout; below it adaptToWidth forces the centred
// one.
constexpr int kWideWidth = 1024;
const char kPasswordKey[] = "password";

// Once per process: a missing secret service is reported a single time.
bool g_storeFailureReported = false;

// With no organisation set and an application named Demo this gives "liveclass:LiveClass/Demo".
// Both names are read when the page is constructed, so they must be set before that.
QString secretServiceName()
{
    const QString organization = QCoreApplication::organizationName();
    return QStringLiteral("liveclass:%1/%2")
        .arg(organization.isEmpty() ? QStringLiteral("LiveClass") : organization,
             QCoreApplication::applicationName());
}

} // namespace

// The widgets belong to the page's widget tree, not to this object: deleting it frees the
// settings, the secret store and the plain values, while the widgets go with the page.
class LoginWidgetPrivate
{
public:
    explicit LoginWidgetPrivate(LoginWidget *owner)
        : q(owner)
        , secrets(secretServiceName())
    {
    }

    void setupUi();
    void createFormContainer();
    void createLoginForm(QVBoxLayout *layout);
    void focusFirstField();
    void createSocialButtons(QVBoxLayout *layout);
    QPushButton *createSocialButton(const QString &icon);
    void createControlPanel();
    void createLayoutMenu();
    void applyLayoutMode();
    void adaptToWidth(int width);
    void updateThemeStyle();
    void retranslateUi();
    void switchLanguage(int index);
    void onLoginClicked();
    void saveSettings();
    void loadSettings();
    void onPasswordRead(SecretStore::Status status, const QString &secret);
    void onPasswordWritten(SecretStore::Status status);

    LoginWidget *q;
    bool showSocialButtons = false;
    bool useCustomForm = false;
    QPointer<QWidget> customForm;
    // 0 puts the form on the left, 1 on the right, 2 in the centre with the side panel behind it.
    int layoutMode = 1;

    QLabel *controlPanel = nullptr;
    QWidget *formContainer = nullptr;
    QWidget *sidePanel = nullptr;
    QHBoxLayout *contentLayout = nullptr;
    QLineEdit *usernameEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QCheckBox *rememberCheck = nullptr;
    QPushButton *loginButton = nullptr;
    QPushButton *layoutButton = nullptr;
    QPushButton *darkButton = nullptr;
    QComboBox *languageBox = nullptr;
    QMenu *layoutMenu = nullptr;
    // Null until a language file has been loaded. It is a child of the page, so the translation
    // ends with the page.
    QTranslator *translator = nullptr;

    // Default-constructed, so the application's organisation and application names decide where
    // the values are kept.
    QSettings settings;
    // The password never goes into the settings file; it lives in the
    // per-user secret store under the key "password".
    SecretStore secrets;
    // The stored password is filled in when it arrives, unless the user has
    // already changed the field.
    QString passwordAtLoad;
};

LoginWidget::LoginWidget(QWidget *parent)
    : QWidget(parent)
    , d(new LoginWidgetPrivate(this))
{
    // Both connections come before setupUi, because loadSettings may start a read there and its
    // result must find a receiver.
    QObject::connect(&d->secrets, &SecretStore::readFinished, this,
                     [this](const QString &, SecretStore::Status status, const QString &secret) {
                         d->onPasswordRead(status, secret);
                     });
    QObject::connect(&d->secrets, &SecretStore::writeFinished, this,
                     [this](const QString &, SecretStore::Status status) { d->onPasswordWritten(status); });
    d->setupUi();
}

LoginWidget::~LoginWidget()
{
    if (d->customForm)
        d->customForm->deleteLater();
    delete d;
}

void LoginWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    d->adaptToWidth(width());
}

void LoginWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    d->adaptToWidth(width());
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; the focus then stays where the user left it.
    if (!event->spontaneous())
        d->focusFirstField();
}

void LoginWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        d->retranslateUi();
    QWidget::changeEvent(event);
}

// The order matters: applyLayoutMode places the form and the side panel and, through
// updateThemeStyle, restyles the control panel too, so all three must exist by then. loadSettings
// writes into the form's fields.
void LoginWidgetPrivate::setupUi()
{
    createFormContainer();

    sidePanel = new QWidget(q);
    sidePanel->setObjectName(QStringLiteral("sidePanel"));
    auto *sideLayout = new QVBoxLayout(sidePanel);
    auto *title = new QLabel(sidePanel);
    title->setTextFormat(Qt::RichText);
    title->setText(QStringLiteral("<h1>Secure Login</h1><p>Version 2.0</p><p>Advanced Security System</p>"));
    title->setAlignment(Qt::AlignCenter);
    sideLayout->addWidget(title, 0, Qt::AlignCenter);

    createControlPanel();

    auto *pageLayout = new QVBoxLayout(q);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    contentLayout = new QHBoxLayout();
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    pageLayout->addLayout(contentLayout);

    controlPanel->setParent(q);
    // The control panel is in no layout. Raising it keeps it above the page's content, and
    // adaptToWidth gives it its position.
    controlPanel->raise();

    applyLayoutMode();
    loadSettings();
    updateThemeStyle();
    retranslateUi();
}

void LoginWidgetPrivate::createFormContainer()
{
    // Deletion is deferred so that a signal still being delivered from the old form can finish.
    if (formContainer)
        formContainer->deleteLater();
    formContainer = new QWidget(q);
    formContainer->setObjectName(QStringLiteral("formContainer"));
    auto *layout = new QVBoxLayout(formContainer);
    if (useCustomForm && customForm) {
        layout->addWidget(customForm);
        return;
    }
    // Together with the stretch at the end, this centres the form vertically.
    layout->addStretch();
    createLoginForm(layout);
    if (showSocialButtons)
        createSocialButtons(layout);
    layout->addStretch();
}

// Needs formContainer to exist, as it becomes the parent of every field. The check box, the button
// and the placeholders get their texts later, in retranslateUi.
void LoginWidgetPrivate::createLoginForm(QVBoxLayout *layout)
{
    usernameEdit = new QLineEdit(formContainer);
    usernameEdit->setObjectName(QStringLiteral("username"));
    passwordEdit = new QLineEdit(formContainer);
    passwordEdit->setObjectName(QStringLiteral("password"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    rememberCheck = new QCheckBox(formContainer);
    rememberCheck->setObjectName(QStringLiteral("rememberPassword"));
    loginButton = new QPushButton(formContainer);
    loginButton->setObjectName(QStringLiteral("login-button"));

    layout->addWidget(new QLabel(QStringLiteral("Username"), formContainer));
    layout->addWidget(usernameEdit);
    layout->addSpacing(15);
    layout->addWidget(new QLabel(QStringLiteral("Password"), formContainer));
    layout->addWidget(passwordEdit);
    layout->addSpacing(10);
    layout->addWidget(rememberCheck);
    layout->addSpacing(15);
    layout->addWidget(loginButton);
    layout->addSpacing(20);

    QObject::connect(loginButton, &QPushButton::clicked, q, [this] { onLoginClicked(); });

    // Signing in works from the keyboard alone: Tab runs user name, password,
    // remember, Login; Return in the user name moves on to the password, Return
    // in the password signs in as the Login button does.
    QWidget::setTabOrder(usernameEdit, passwordEdit);
    QWidget::setTabOrder(passwordEdit, rememberCheck);
    QWidget::setTabOrder(rememberCheck, loginButton);
    QObject::connect(usernameEdit, &QLineEdit::returnPressed, q, [this] { passwordEdit->setFocus(Qt::TabFocusReason); });
    // click() does nothing while the button is disabled, so Return respects that state, which a
    // direct call to onLoginClicked would not.
    QObject::connect(passwordEdit, &QLineEdit::returnPressed, q, [this] { loginButton->click(); });
}

void LoginWidgetPrivate::focusFirstField()
{
    // The first field still to fill: the password when the user name is
    // already there (remembered or proposed by the deployment).
    QLineEdit *first = usernameEdit->text().isEmpty() ? usernameEdit : passwordEdit;
    first->setFocus(Qt::OtherFocusReason);
}

void LoginWidgetPrivate::createSocialButtons(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout();
    row->addStretch();
    QPushButton *wechat = createSocialButton(QStringLiteral(":/icons/wechat.png"));
    QPushButton *github = createSocialButton(QStringLiteral(":/icons/github.png"));
    row->addWidget(wechat);
    row->addWidget(github);
    row->addStretch();
    layout->addLayout(row);
    // The clicks are passed straight on as the page's own signals: the fields are not checked and
    // nothing is saved.
    QObject::connect(wechat, &QPushButton::clicked, q, &LoginWidget::wechatLoginRequested);
    QObject::connect(github, &QPushButton::clicked, q, &LoginWidget::githubLoginRequested);
}

QPushButton *LoginWidgetPrivate::createSocialButton(const QString &icon)
{
    auto *button = new QPushButton(formContainer);
    button->setFlat(true);
    button->setFixedSize(48, 48);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(32, 32));
    return button;
}

void LoginWidgetPrivate::createControlPanel()
{
    controlPanel = new QLabel(q);
    controlPanel->setObjectName(QStringLiteral("controlPanel"));
    controlPanel->setFixedHeight(42);
    controlPanel->setMaximumHeight(42);
    auto *layout = new QHBoxLayout(controlPanel);
    layout->setSpacing(15);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setAlignment(Qt::AlignVCenter);
    // Ties the panel to its layout's size hint, so hiding the layout button makes the panel
    // narrower.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    languageBox = new QComboBox(controlPanel);
    // The item data is the base name of the translation file that switchLanguage loads.
    languageBox->addItem(QStringLiteral("中文"), QStringLiteral("zh_CN"));
    languageBox->addItem(QStringLiteral("English"), QStringLiteral("en_US"));

    // The name must equal the button's object name, or the rule does not match and the button
    // keeps its normal look.
    auto squareButtonStyle = [](const char *name) {
        return QStringLiteral("QPushButton#%1 { border: none; padding: 0px; margin: 0px; background: transparent; "
                              "width: 32px; height: 32px; min-width: 32px; min-height: 32px; "
                              "max-width: 32px; max-height: 32px; }")
            .arg(QLatin1String(name));
    };

    layoutButton = new QPushButton(controlPanel);
    layoutButton->setObjectName(QStringLiteral("layoutToggle"));
    layoutButton->setFixedSize(32, 32);
    layoutButton->setStyleSheet(squareButtonStyle("layoutToggle"));
    // Matches the initial layoutMode of 1, the form on the right.
    layoutButton->setIcon(QIcon(QStringLiteral(":/icons/layout_right.svg")));
    layoutButton->setIconSize(QSize(24, 24));
    createLayoutMenu();

    darkButton = new QPushButton(controlPanel);
    darkButton->setObjectName(QStringLiteral("darkToggle"));
    darkButton->setFixedSize(32, 32);
    darkButton->setCursor(Qt::PointingHandCursor);
    darkButton->setStyleSheet(squareButtonStyle("darkToggle"));
    // Icon and tip are only a start: updateThemeStyle sets both from the current mode before
    // setupUi returns.
    darkButton->setIcon(QIcon(QStringLiteral(":/theme/dark_mode.svg")));
    darkButton->setIconSize(QSize(24, 24));
    darkButton->setToolTip(QStringLiteral("切换暗黑模式"));

    layout->addStretch();
    layout->addWidget(languageBox);
    layout->addWidget(layoutButton);
    layout->addWidget(darkButton);
    layout->addStretch();

    QObject::connect(layoutButton, &QPushButton::clicked, q, [this] {
        // The button is hidden below this width; the check keeps the menu shut there even if a
        // click is triggered some other way.
        if (q->width() >= kWideWidth)
            layoutMenu->exec(layoutButton->mapToGlobal(layoutButton->rect().bottomLeft()));
    });
    QObject::connect(darkButton, &QPushButton::clicked, q, [this] {
        ThemeManager::instance()->toggleThemeMode();
        // themeChanged leads to the same call. Running it twice is harmless, as it only sets
        // values computed from the current theme.
        updateThemeStyle();
    });
    QObject::connect(ThemeManager::instance(), &ThemeManager::themeChanged, q, [this] { updateThemeStyle(); });
    // Connected after the items are added: the first addItem moves the index from -1 to 0, which
    // would otherwise load a translation during setup.
    QObject::connect(languageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), q,
                     [this](int index) { switchLanguage(index); });
}

void LoginWidgetPrivate::createLayoutMenu()
{
    layoutMenu = new QMenu(q);
    layoutMenu->setObjectName(QStringLiteral("layoutMenu"));
    struct Entry {
        const char *text;
        const char *icon;
        int mode;
    };
    const Entry entries[] = {
        {"居中布局", ":/icons/layout_center.svg", 2},
        {"左侧布局", ":/icons/layout_left.svg", 0},
        {"右侧布局", ":/icons/layout_right.svg", 1},
    };
    for (const Entry &entry : entries) {
        const QIcon icon(QLatin1String(entry.icon));
        QAction *action = layoutMenu->addAction(icon, QString::fromUtf8(entry.text));
        action->setData(entry.mode);
        const int mode = entry.mode;
        // Mode and icon are captured by value, since the entries array is gone by the time an
        // action is triggered.
        QObject::connect(action, &QAction::triggered, q, [this, mode, icon] {
            layoutMode = mode;
            layoutButton->setIcon(icon);
            applyLayoutMode();
        });
    }
}

void LoginWidgetPrivate::applyLayoutMode()
{
    // Only the layout items go; the widgets stay children of the page.
    while (QLayoutItem *item = contentLayout->takeAt(0))
        delete item;
    switch (layoutMode) {
    case 0:
        // The stretch factors share the width 34 to 66: a page 1200 pixels wide gives the form 408
        // and the side panel 792, as far as their size limits allow.
        contentLayout->addWidget(formContainer, 34);
        contentLayout->addWidget(sidePanel, 66);
        break;
    case 1:
        contentLayout->addWidget(sidePanel, 66);
        contentLayout->addWidget(formContainer, 34);
        break;
    default:
        // The stretches keep the form centred. The side panel is no longer in the layout here, so
        // it is sized by hand to cover the page and lowered to lie behind the form.
        contentLayout->addStretch();
        contentLayout->addWidget(formContainer);
        contentLayout->addStretch();
        sidePanel->setGeometry(q->rect());
        sidePanel->lower();
        break;
    }
    updateThemeStyle();
}

// Narrowing is one-way: going from 1280 to 1000 pixels sets mode 2, and back at 1280 the layout
// button returns but the form stays centred until the user picks another layout.
void LoginWidgetPrivate::adaptToWidth(int width)
{
    const bool wide = width >= kWideWidth;
    // Testing the mode as well avoids rebuilding the layout on each resize of a narrow page.
    if (!wide && layoutMode != 2) {
        layoutMode = 2;
        applyLayoutMode();
    }
    layoutButton->setVisible(wide);
    // In the centred mode no layout resizes the side panel, so it has to follow the page here.
    if (layoutMode == 2)
        sidePanel->setGeometry(q->rect());
    // Must follow setVisible, which changes how wide the panel needs to be, and come before move,
    // which uses that width. On a page of 1200 pixels a panel of 180 lands at x = 1010, leaving 10
    // at the right.
    controlPanel->adjustSize();
    controlPanel->move(width - controlPanel->width() - 10, 10);
}

// Can be called at any time after the widgets exist; every style sheet is rebuilt from the theme's
// current mode and colours, with nothing carried over from the last call.
void LoginWidgetPrivate::updateThemeStyle()
{
    ThemeManager *theme = ThemeManager::instance();
    const bool dark = theme->themeMode() == 1;

    QColor primary = theme->getColor(QStringLiteral("colorPrimary"));
    // alpha() reports this on the 0 to 255 scale, so 0.48 goes into the style sheet as 122.
    primary.setAlphaF(0.48);
    const QString accent = QStringLiteral("rgba(%1, %2, %3, %4)")
                               .arg(primary.red())
                               .arg(primary.green())
                               .arg(primary.blue())
                               .arg(primary.alpha());
    // The alpha, out of 255, of the gradient's two outer stops.
    const int shade = dark ? 30 : 20;

    if (dark) {
        // The eight digits are alpha, red, green, blue. The selector names the container, so the
        // fields inside do not take on its background.
        formContainer->setStyleSheet(QStringLiteral("QWidget#formContainer{background-color: #FF14161A;}"));
        darkButton->setIcon(QIcon(QStringLiteral(":/theme/light_mode.svg")));
        darkButton->setToolTip(QStringLiteral("切换亮色模式"));
    } else {
        formContainer->setStyleSheet(QStringLiteral("QWidget#formContainer{background-color: #FFFFFFFF;}"));
        darkButton->setIcon(QIcon(QStringLiteral(":/theme/dark_mode.svg")));
        darkButton->setToolTip(QStringLiteral("切换暗黑模式"));
    }

    // The first arg fills both %1 markers with the shade, the second fills %2 with the accent.
    sidePanel->setStyleSheet(QStringLiteral("QWidget{background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                            "stop:0.3 rgba(7, 7, 9, %1), stop:0.48 %2, stop:0.64 rgba(7, 7, 9, %1));}")
                                 .arg(shade)
                                 .arg(accent));

    // HexArgb keeps the alpha of the theme colours, which the plain name would drop. A radius of
    // 21 is half the height of 42, giving round ends.
    controlPanel->setStyleSheet(
        QStringLiteral("QWidget#controlPanel{border-radius: 21px; color: %1; background-color: %2; padding: 5px; "
                       "height: 42px; min-height: 42px; max-height: 42px;}")
            .arg(theme->getColor(QStringLiteral("colorText")).name(QColor::HexArgb),
                 theme->getColor(QStringLiteral("colorFill")).name(QColor::HexArgb)));
}

void LoginWidgetPrivate::retranslateUi()
{
    usernameEdit->setPlaceholderText(QStringLiteral("Enter username"));
    passwordEdit->setPlaceholderText(QStringLiteral("Enter password"));
    rememberCheck->setText(QStringLiteral("Remember password"));
    loginButton->setText(QStringLiteral("Login"));
}

// Choosing English, for example, looks up en_US and loads :/i18n/en_US.qm.
void LoginWidgetPrivate::switchLanguage(int index)
{
    const QString code = languageBox->itemData(index).toString();
    auto *candidate = new QTranslator(q);
    // The new file is loaded before the old translator is touched, so a missing or unreadable file
    // leaves the current language in place.
    if (!candidate->load(QStringLiteral(":/i18n/") + code + QStringLiteral(".qm"))) {
        delete candidate;
        return;
    }
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translator = candidate;
    QCoreApplication::installTranslator(translator);
    retranslateUi();
}

void LoginWidgetPrivate::onLoginClicked()
{
    const QString username = usernameEdit->text();
    const QString password = passwordEdit->text();
    // Only emptiness is checked; the text is passed on as typed, with any surrounding blanks.
    if (username.isEmpty() || password.isEmpty()) {
        QMessageBox::warning(q, QStringLiteral("Error"), QStringLiteral("Please fill all fields"), QMessageBox::Ok);
        return;
    }
    // A receiver may tear the page down while handling the request.
    QPointer<LoginWidget> alive(q);
    emit q->loginRequested(username, password);
    // If the page was deleted during the emit, this object went with it, so no member may be used
    // before this check. Saving does not wait for the outcome of the sign-in.
    if (alive)
        saveSettings();
}

void LoginWidgetPrivate::saveSettings()
{
    // Whatever an older build may have left there, the settings file never
    // holds a password.
    settings.remove(QStringLiteral("password"));
    if (rememberCheck->isChecked()) {
        // The write's result arrives in onPasswordWritten; the user name is kept even if the
        // password could not be stored.
        settings.setValue(QStringLiteral("username"), usernameEdit->text());
        secrets.write(QLatin1String(kPasswordKey), passwordEdit->text());
    } else {
        settings.remove(QStringLiteral("username"));
        // Signing in with the box cleared also forgets a password stored earlier.
        secrets.remove(QLatin1String(kPasswordKey));
    }
    // Stored in both cases, because loadSettings restores the box from it and decides by it
    // whether to read the password.
    settings.setValue(QStringLiteral("rememberPassword"), rememberCheck->isChecked());
    settings.sync();
}

void LoginWidgetPrivate::loadSettings()
{
    // A remembered user name takes precedence over the one the deployment proposes.
    usernameEdit->setText(
        settings.value(QStringLiteral("username"), DeploymentSettings::defaultUsername()).toString());
    passwordEdit->setText(DeploymentSettings::defaultPassword());
    rememberCheck->setChecked(settings.value(QStringLiteral("rememberPassword"), false).toBool());
    // A password found here is dropped without being used, and sync writes the removal out at
    // once.
    if (settings.contains(QStringLiteral("password"))) {
        settings.remove(QStringLiteral("password"));
        settings.sync();
    }
    // Taken after the default is filled in and before the read starts, so it is what
    // onPasswordRead must still find in an untouched field.
    passwordAtLoad = passwordEdit->text();
    // Without a remembered user name the field holds the deployment's proposal, and the stored
    // password might not belong to that user.
    if (rememberCheck->isChecked() && settings.contains(QStringLiteral("username")))
        secrets.read(QLatin1String(kPasswordKey));
}

void LoginWidgetPrivate::onPasswordRead(SecretStore::Status status, const QString &secret)
{
    // A password that cannot be read back counts as absent.
    if (status != SecretStore::Ok)
        return;
    // Text typed while the read was running is kept. The comparison is by content, so a field
    // changed and then restored to the loaded text still counts as untouched.
    if (passwordEdit->text() == passwordAtLoad)
        passwordEdit->setText(secret);
}

void LoginWidgetPrivate::onPasswordWritten(SecretStore::Status status)
{
    // Other results pass without a tip. The flag is shared by the whole process, so a login page
    // created later does not repeat it.
    if (status != SecretStore::Unavailable || g_storeFailureReported)
        return;
    g_storeFailureReported = true;
    BubbleTip::showTip(q, QStringLiteral("系统密钥环不可用：密码未保存，仅记住用户名"), 0, 3000, 2);
}
