/*
 * Both functions let ffmpeg write a plain file into a temporary directory and load it into memory
 * before that directory is removed on return.
 */
#include "DecodedMedia.h"

#include "common/TestHelpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace DecodedMedia {

std::vector<float> sound(const QString &file)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("sound.f32"));
    if (!TestHelpers::runFfmpeg({"-i", file, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le", raw}))
        return {};
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // The division drops an incomplete last sample: 10 bytes give 2 floats.
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

QImage picture(const QString &file, double seconds)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    // Placed before -i, -ss seeks in the input, so the first frame written is the one wanted.
    if (!TestHelpers::runFfmpeg({"-ss", QString::number(seconds), "-i", file, "-frames:v", "1", png}))
        return QImage();
    return QImage(png).convertToFormat(QImage::Format_RGB888);
}

} // namespace DecodedMedia
