#include "player/MainWindowA.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSurfaceFormat>
#include <QUrl>

#include <cstdio>

// liveclass-player [FILE|URL]: the standalone media player window; plays
// the file or URL given on the command line.
int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules("player.controller.AudioPlayThread=false\n"
                                     "player.controller.AudioDecodeThread=false\n");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The video widget draws its tip with fixed-function GL: a compatibility
    // context, asked for before the application object exists.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    QSurfaceFormat::setDefaultFormat(format);

    QApplication app(argc, argv);
    MainWindowA window;
    window.show();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) {
        // A relative path is taken from the current directory, so that the
        // recent files hold where the file really is.
        const QString arg = args.at(1);
        const QUrl url = QUrl::fromUserInput(arg, QDir::currentPath(), QUrl::AssumeLocalFile);
        window.openMedia(url.isLocalFile() ? url.toLocalFile() : arg);
    }
    return app.exec();
}
