/*
 * Lets the user change the theme mode, primary colour and size mode, and shows the outcome. Each
 * slot passes the change to ThemeManager first, then refreshes the widget from the manager's new
 * state, and emits the panel's own themeChanged() last. The refresh has to come after the change,
 * because the button styles and colour table are copies that do not follow the theme by
 * themselves.
 */
#include "ui/ThemeSettingsWidget.h"

#include "ui/ColorListWidget.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

ThemeSettingsWidget::ThemeSettingsWidget(QWidget *parent)
    : TWidget(parent)
{
    m_modeButton = new QPushButton(this);
    m_modeButton->setObjectName(QStringLiteral("modeButton"));
    // Twice the 20px border radius set in refreshPreview(), which gives the button fully rounded
    // ends.
    m_modeButton->setFixedHeight(40);
    m_primaryButton = new QPushButton(tr("Primary colour"), this);
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    m_sizeBox = new QComboBox(this);
    m_sizeBox->setObjectName(QStringLiteral("sizeBox"));
    // The item index is the size mode.
    m_sizeBox->addItems({tr("Small"), tr("Medium"), tr("Large")});
    // Set before the signal is connected, so showing the current mode does not trigger
    // changeSizeMode().
    m_sizeBox->setCurrentIndex(ThemeManager::instance()->sizeMode());
    m_colorList = new ColorListWidget(this);

    auto *form = new QFormLayout();
    form->addRow(tr("Mode"), m_modeButton);
    form->addRow(tr("Primary"), m_primaryButton);
    form->addRow(tr("Size"), m_sizeBox);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_colorList, 1);

    connect(m_modeButton, &QPushButton::clicked, this, &ThemeSettingsWidget::toggleThemeMode);
    connect(m_primaryButton, &QPushButton::clicked, this, &ThemeSettingsWidget::updatePrimaryColor);
    connect(m_sizeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ThemeSettingsWidget::changeSizeMode);

    updatePrimaryButtonStyle();
    refreshPreview();
}

void ThemeSettingsWidget::toggleThemeMode()
{
    // The manager has already restyled the application when this returns; the calls below update
    // what this panel sets itself.
    ThemeManager::instance()->toggleThemeMode();
    updatePrimaryButtonStyle();
    refreshPreview();
    emit themeChanged();
}

void ThemeSettingsWidget::updatePrimaryColor()
{
    const QColor color = QColorDialog::getColor(ThemeManager::instance()->primaryColor(), this, tr("选择主题颜色"),
                                                QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
    // Cancelling the dialog returns an invalid colour, and then nothing changes and no signal is
    // sent.
    if (!color.isValid())
        return;
    ThemeManager::instance()->setPrimaryColor(color);
    updatePrimaryButtonStyle();
    refreshPreview();
    emit themeChanged();
}

void ThemeSettingsWidget::changeSizeMode(int mode)
{
    // The primary button is not restyled here, since its colours do not depend on the size mode.
    ThemeManager::instance()->setSizeMode(mode);
    refreshPreview();
    emit themeChanged();
}

// Writes the current colours into the button's own sheet as literals, so it must run again after
// each change of mode or primary colour. name() leaves out alpha, so a translucent primary or text
// colour appears opaque here.
void ThemeSettingsWidget::updatePrimaryButtonStyle()
{
    ThemeManager *theme = ThemeManager::instance();
    const QColor primary = theme->primaryColor();
    const QColor text = theme->getColor(QStringLiteral("colorText"));
    m_primaryButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: 2px solid %2; border-radius: 6px; color: %3; "
                       "font-weight: 500; }"
                       "QPushButton:hover { background-color: %4; border-color: %5; }")
            .arg(primary.name(), primary.darker(115).name(), text.name(), primary.lighter(110).name(),
                 primary.darker(125).name()));
}

void ThemeSettingsWidget::refreshPreview()
{
    ThemeManager *theme = ThemeManager::instance();
    const bool light = theme->themeMode() == 0;
    const QString background = light
        ? QStringLiteral("background: qradialgradient(cx:0.5, cy:0.5, radius: 0.5, fx:0.7, fy:0.3, "
                         "stop:0 #FFD700, stop:1 #FFA500);")
        : QStringLiteral("background: qradialgradient(cx:0.5, cy:0.5, radius: 0.5, fx:0.3, fy:0.7, "
                         "stop:0 #5A5A5A, stop:1 #2D2D2D);");
    // The arguments are filled in by one call, so text inserted for one placeholder is not
    // searched for others.
    m_modeButton->setStyleSheet(QStringLiteral("QPushButton { border-radius: 20px; border: 2px solid %1; %2 }"
                                               "QPushButton:hover { border-color: %3; }")
                                    .arg(palette().color(QPalette::Shadow).name(), background,
                                         palette().color(QPalette::Highlight).name()));
    m_modeButton->setText(theme->themeMode() == 1 ? QStringLiteral("Dark") : QStringLiteral("Light"));

    // Hands over a fresh copy of the name table, extra colours of the current mode included.
    m_colorList->setColors(theme->namedColors());

    // Re-setting the same sheet makes every widget re-polish with the
    // current colours.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(app->styleSheet());
}
