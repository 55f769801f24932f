#pragma once

#include <QApplication>
#include <QSurfaceFormat>
#include <QTest>

#include <dlfcn.h>

// The video widget's tip draws with fixed-function GL, which needs a
// compatibility context: without DeprecatedFunctions Mesa hands out a core
// one. The default format must be set before the application exists.
inline void useCompatibilityGl()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
    // Mesa's driver is unloaded before the leak check runs, which then cannot
    // name (or suppress) the driver's own leaks; keep it loaded.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
}

#define LC_GL_TEST_MAIN(TestObject)                  \
    int main(int argc, char *argv[])                 \
    {                                                \
        useCompatibilityGl();                        \
        QApplication app(argc, argv);                \
        app.setAttribute(Qt::AA_Use96Dpi, true);     \
        TestObject tc;                               \
        QTEST_SET_MAIN_SOURCE_PATH                   \
        return QTest::qExec(&tc, argc, argv);        \
    }
