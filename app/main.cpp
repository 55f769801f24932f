#include "AvRecorder/capturer/video/wgc/WgcHost.h"
#include "app/MainWindow.h"
#include "network/ApiTypes.h"
#include "ui/LiveAreaPlayer.h"
#include "ui/LiveAreaPresenter.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMetaType>
#include <QSurfaceFormat>

#include <cstdio>
#include <exception>

extern "C" {
#include <libavutil/frame.h>
}

Q_DECLARE_METATYPE(AVFrame *)

int main(int argc, char *argv[])
{
    QLoggingCategory::setFilterRules("player.controller.AudioPlayThread=false\n"
                                     "player.controller.AudioDecodeThread=false\n");
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);

    // The video widget draws its tip with fixed-function GL. Mesa hands out a
    // core context unless deprecated functions are asked for; the default
    // format has to be set before the application object exists.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);

    QApplication app(argc, argv);
    qRegisterMetaType<AVFrame *>("AVFrame*");

    // Light mode; this also builds and applies the application style sheet.
    ThemeManager::instance()->setThemeMode(0);

    registerApiTypes();

    // Viewers get the player in the room page's live area, presenters the
    // live-streaming panel.
    LiveAreaPlayer::installFactory();
    LiveAreaPresenter::installFactory();

    // Session capture (the presenter's "WGC" method) needs Composite and
    // DAMAGE on the display. Without them that method stays unavailable; the
    // other capture methods and everything else carry on.
    try {
        InitWgcHost();
    } catch (const std::exception &e) {
        qWarning() << "InitWgcHost failed:" << e.what();
    }

    MainWindow window;
    window.show();
    return app.exec();
}
