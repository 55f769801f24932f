/*
 * Builds a complete settings record from fixed numbers, the encoder lists and the deployment's
 * server address. Both codec helpers take the front of the usable list and fall back to a software
 * name when it is empty, so a codec is never blank for lack of a usable encoder.
 */
#include "AvRecorder/AvRecorderSettings.h"

#include "AvRecorder/encoder/AudioEncoder.h"
#include "AvRecorder/encoder/VideoEncoder.h"
#include "network/DeploymentSettings.h"

AvRecorderSettings AvRecorderSettings::Defaults()
{
    AvRecorderSettings s;
    s.audio.bitrate = 160000;
    s.audio.codec = DefaultAudioCodec();
    s.video.bitrate = 8000000;
    s.video.width = 1920;
    s.video.height = 1080;
    s.video.fps = 30;
    s.video.codec = DefaultVideoCodec();
    s.outputDir = ".";
    s.liveUrl = DefaultLiveUrl();
    s.liveName = "stream";
    return s;
}

std::string AvRecorderSettings::DefaultAudioCodec()
{
    // Bound by reference, but the front name is copied into the returned string.
    const auto &usable = Encoder<MediaType::AUDIO>::GetUsableEncoders();
    return usable.empty() ? std::string("aac") : usable.front();
}

std::string AvRecorderSettings::DefaultVideoCodec()
{
    const auto &usable = Encoder<MediaType::VIDEO>::GetUsableEncoders();
    return usable.empty() ? std::string("libx264") : usable.front();
}

std::string AvRecorderSettings::DefaultLiveUrl()
{
    // A server on this machine unless the deployment names another.
    return (DeploymentSettings::streamServerBase() + QStringLiteral("/stream/V1")).toStdString();
}
