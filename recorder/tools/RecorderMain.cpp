#include "recorder/RecorderExampleApp.h"

#include <QApplication>
#include <QSurfaceFormat>

// liveclass-recorder: the recorder's own window (screen or window and sound
// into one file, with preview, pause and resume).
int main(int argc, char *argv[])
{
    // The preview draws with OpenGL in a compatibility context, asked for
    // before the application object exists.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    QSurfaceFormat::setDefaultFormat(format);

    QApplication app(argc, argv);
    RecorderExampleApp window;
    window.show();
    return app.exec();
}
