#pragma once

#include "recorder/Settings.h"

#include <QString>

// The recorder's settings store: Qt's native store for organisation "AV",
// application "Recorder" (on Linux the INI file $XDG_CONFIG_HOME/AV/Recorder.conf),
// with the groups "Audio", "Video", "Output" and "Advanced".
//
// GUI thread; a store object is opened for each call and closed before it
// returns.
class SettingsStore
{
public:
    static const char *const Organization;  // "AV"
    static const char *const Application;   // "Recorder"

    // Reads the 33 keys into `settings`. A missing key takes the record's
    // default. A stored value that is no value of the field's type, or lies
    // outside what the dialog offers for it (a hand-edited store), also takes
    // the default, and a warning naming the key goes to the framework log.
    static void load(Settings &settings);

    // Writes the 33 fields with their types and flushes the store. A flush
    // the system refuses is logged, nothing else.
    static void save(const Settings &settings);

    // The store's file, for messages and tests.
    static QString fileName();
};
