#include "recorder/RecorderExampleApp.h"
#include "recorder/RecorderVideoWidget.h"

#include <QApplication>

// liveclass-recorder: the recorder's own window (screen or window and sound
// into one file, with preview, pause and resume).
int main(int argc, char *argv[])
{
    RecorderVideoWidget::requestCompatibilityContext();
    QApplication app(argc, argv);
    RecorderExampleApp window;
    window.show();
    return app.exec();
}
