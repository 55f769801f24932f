#pragma once

#include <QColor>
#include <QImage>

// Whether a picture of the red test stream shows red: looked for below the
// middle, away from the time overlay drawn near the top left.
inline bool showsRed(const QImage &picture)
{
    if (picture.isNull())
        return false;
    const QColor c = picture.pixelColor(picture.width() / 2, picture.height() * 3 / 4);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}
