#pragma once

#include "player/GlTestMain.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

// Entry point of the recorder UI tests: a configuration folder of the
// program's own (the settings store lives at $XDG_CONFIG_HOME/AV/Recorder.conf
// and test programs run side by side), and a compatibility GL context for the
// preview, both set before the application exists.
#define LC_RECORDER_UI_TEST_MAIN(TestObject)                                   \
    int main(int argc, char *argv[])                                           \
    {                                                                          \
        QTemporaryDir configHome;                                              \
        if (!configHome.isValid())                                             \
            return 1;                                                          \
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());           \
        useCompatibilityGl();                                                  \
        QApplication app(argc, argv);                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                               \
        app.setAttribute(Qt::AA_DontUseNativeDialogs, true);                   \
        TestObject tc;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        return QTest::qExec(&tc, argc, argv);                                  \
    }
