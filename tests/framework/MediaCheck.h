#pragma once

// Helpers for the encoder and muxer tests: synthetic frames and the ffmpeg
// command-line tools to look at what was written.

#include "framework/FFmpegDeleters.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mediacheck {

// Runs a tool to its end (bounded) and returns its standard output.
inline QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// ffprobe's view of a file: format and streams, frames counted by decoding.
inline QJsonObject probe(const QString& path)
{
    const QByteArray out = run("ffprobe", {"-v", "error", "-count_frames", "-show_format", "-show_streams", "-of",
                                           "json", path});
    return QJsonDocument::fromJson(out).object();
}

inline QJsonObject streamOf(const QJsonObject& probed, const QString& type)
{
    for (const QJsonValue& v : probed.value("streams").toArray()) {
        if (v.toObject().value("codec_type").toString() == type)
            return v.toObject();
    }
    return {};
}

inline double number(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString().toDouble();
}

// How many pictures of the file's video ffmpeg decodes (0: none, or no file
// it can open).
inline int videoFrames(const QString& path)
{
    return streamOf(probe(path), "video").value("nb_read_frames").toString().toInt();
}

// Mean RGB of the first decoded picture (scaled to one pixel).
inline std::vector<int> firstFrameColour(const QString& path)
{
    const QByteArray out = run("ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", "-vf", "scale=1:1:flags=area",
                                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (out.size() < 3)
        return {};
    return {static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1]), static_cast<unsigned char>(out[2])};
}

// Decoded sound, mono s16 at `rate`.
inline std::vector<int16_t> decodeMono(const QString& path, int rate)
{
    const QByteArray out = run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar",
                                          QString::number(rate), "-f", "s16le", "-"});
    std::vector<int16_t> samples(static_cast<size_t>(out.size()) / 2);
    std::memcpy(samples.data(), out.constData(), samples.size() * 2);
    return samples;
}

// Frequency of a pure tone from its rising zero crossings, skipping the
// first and last tenth (encoder priming and padding).
inline double toneFrequency(const std::vector<int16_t>& samples, int rate)
{
    const size_t from = samples.size() / 10;
    const size_t to = samples.size() - samples.size() / 10;
    size_t first = 0;
    size_t last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// Frequency of a tone from the median length of its cycles (rising zero
// crossings placed between samples): a few cycles lost or cut short where a
// live sound server fell behind under load do not move it, a wrong rate or
// layout does.
inline double toneFrequencyByCycles(const std::vector<int16_t>& samples, int rate)
{
    std::vector<double> cycles;
    double previous = -1.0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / static_cast<double>(samples[i - 1] - samples[i]);
            if (previous >= 0.0)
                cycles.push_back(at - previous);
            previous = at;
        }
    }
    if (cycles.empty())
        return 0.0;
    std::nth_element(cycles.begin(), cycles.begin() + cycles.size() / 2, cycles.end());
    return rate / cycles[cycles.size() / 2];
}

// A picture of one colour, given as RGB, in any pixel format swscale writes
// (drawn in RGB24, then converted).
av::AVFramePtr solidPicture(AVPixelFormat format, int width, int height, int r, int g, int b, int64_t pts);

// `samples` samples of a sine tone starting at sample `first`.
av::AVFramePtr toneFrame(AVSampleFormat format, int rate, int channels, int samples, int64_t first, double frequency);

} // namespace mediacheck
