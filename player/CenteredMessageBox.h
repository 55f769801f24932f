#pragma once

#include <QString>

class QWidget;

// Runs a modal message box without parent, centred on the frame of
// `centreOn` (when given), and returns when it is closed. GUI thread only.
int runCenteredMessageBox(const QString &text, const QString &windowTitle, const QString &styleSheet,
                          const QWidget *centreOn);
