#pragma once

#include <QImage>
#include <QString>

#include <vector>

// What a recorded file holds, decoded by the ffmpeg command line.
namespace DecodedMedia {

// Its first audio stream as mono 48000 Hz float samples (empty on failure).
std::vector<float> sound(const QString &file);
// The picture shown `seconds` into the file, as RGB (null on failure).
QImage picture(const QString &file, double seconds);

} // namespace DecodedMedia
