#pragma once

#include "framework/capture/DeviceCapturer.h"
#include "framework/capture/AudioCaptureParams.h"
#include "framework/capture/AudioDeviceInfo.h"
#include "framework/capture/DeviceInput.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace av::capture {

// Sound from a PulseAudio source (a microphone, or the system sound through a
// sink's monitor), with fallbacks to the default source, the first source and
// ALSA's default device; decoded and converted to the parameters' format, rate
// and channel count, delivered through frameCallback. Each frame carries the
// device's capture time of its first sample as pts, with the input stream's
// time base in frame->time_base (wall-clock microseconds for pulse), and a
// channel layout in native order (the sound server leaves it unspecified).
//
// Threads: the owner's thread calls the operations; the capture thread (the
// base's, started by start and joined by stop) alone uses the input, decoder
// and resampler while Running; the owner's thread uses them otherwise.
// catalogueMutex_ guards the device catalogue; no other lock is held with it.
class AudioCapturer : public DeviceCapturer {
public:
    // Opens one input device: the input format's name, the URL and the
    // options (consumed as avformat_open_input consumes them). Returns
    // FFmpeg's result; AVERROR_DEMUXER_NOT_FOUND when the build lacks the
    // input format.
    using InputOpener =
        std::function<int(const std::string& format, const std::string& url, AVDictionary** options, AVFormatContext** out)>;

    AudioCapturer();
    ~AudioCapturer() override;

    int initialize(const CapturerParams& params) override;
    int close() override;
    std::vector<std::string> getAvailableDevices() override;
    std::string getCurrentDevice() const override;
    bool validateParams(const CapturerParams& params) override;

    AudioCaptureParams getParams() const { return params_; }
    std::vector<AudioDeviceInfo> getDeviceList();

    // Replaces how devices are opened (before initialize): lets the fallback
    // order be exercised against devices that fail on purpose.
    void setInputOpener(InputOpener opener);
    static int openInputDevice(const std::string& format, const std::string& url, AVDictionary** options,
                               AVFormatContext** out);

    // The first device the parameters name: pulse, the source and the
    // sample-rate, channel and buffer (fragment_size) options.
    static DeviceInput describeInput(const AudioCaptureParams& params);

protected:
    int captureOnce() override;
    int openDevice() override;
    void releaseDevice() override;

private:
    static std::string buildDeviceUrl(const AudioCaptureParams& params);
    // One open attempt with the options of `input` (the first device), or
    // with the rate and channel options alone (a fallback); the context is
    // kept on success.
    int tryOpen(const std::string& format, const std::string& url, const DeviceInput* input = nullptr);
    int setupResampler();
    void releaseResampler();
    AVFramePtr resampleFrame(const AVFrame* frame);

    static std::vector<AudioDeviceInfo> microphoneDevices();
    static std::vector<AudioDeviceInfo> systemAudioDevices();

    AudioCaptureParams params_;
    InputOpener opener_;

    // Beside the device: see the class comment for which thread uses them.
    SwrContextPtr swrContext_;
    AVFramePtr resampledFrame_;
    bool needsResample_ = false;

    std::mutex catalogueMutex_;
    std::vector<AudioDeviceInfo> catalogue_; // guarded by catalogueMutex_
    bool catalogueFilled_ = false;           // guarded by catalogueMutex_
};

} // namespace av::capture
