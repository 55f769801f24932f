// liveclass-theme-editor: the theme editor on its own, for trying out modes,
// primary colours and size modes against the client's style sheet.

#include "ui/ThemeManager.h"
#include "ui/ThemeSettingsWidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ThemeManager::instance()->setThemeMode(0);

    ThemeSettingsWidget editor;
    editor.setWindowTitle(QStringLiteral("Theme editor"));
    editor.resize(520, 720);
    editor.show();
    return app.exec();
}
