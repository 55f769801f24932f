#pragma once

#include "ui/TWidget.h"

class ColorListWidget;
class QComboBox;
class QPushButton;

// A panel for trying out the theme: light/dark, the primary colour, the size
// mode, and a table of every named colour of the theme engine. It keeps no
// theme state of its own; every change goes to the theme engine.
class ThemeSettingsWidget : public TWidget
{
    Q_OBJECT
public:
    explicit ThemeSettingsWidget(QWidget *parent = nullptr);

signals:
    void themeChanged();

private slots:
    void toggleThemeMode();
    void updatePrimaryColor();
    void changeSizeMode(int mode);
    void refreshPreview();

private:
    void updatePrimaryButtonStyle();

    QPushButton *m_modeButton = nullptr;
    QPushButton *m_primaryButton = nullptr;
    QComboBox *m_sizeBox = nullptr;
    ColorListWidget *m_colorList = nullptr;
};
