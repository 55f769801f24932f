/*
 * Shows the box before its modal loop starts, so that it can be moved over another window in
 * between.
 */
#include "player/CenteredMessageBox.h"

#include <QMessageBox>
#include <QWidget>

int runCenteredMessageBox(const QString &text, const QString &windowTitle, const QString &styleSheet,
                          const QWidget *centreOn)
{
    QMessageBox box;
    box.setText(text);
    box.setWindowTitle(windowTitle);
    box.setStyleSheet(styleSheet);
    // Only a shown window has a frame to measure, so the move comes after this.
    box.show();
    if (centreOn) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(centreOn->frameGeometry().center());
        box.move(frame.topLeft());
    }
    box.setWindowFlags(box.windowFlags() | Qt::Dialog);
    box.setModal(true);
    return box.exec();
}
