#pragma once

#include "framework/capture/DeviceCapturer.h"
#include "framework/capture/DeviceInput.h"
#include "framework/capture/VideoCaptureParams.h"
#include "framework/capture/VideoDeviceInfo.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class WindowFinder;
}

namespace av::capture {

// Pictures from a camera (v4l2, /dev/videoN only), the screen or one window
// (x11grab), converted to the requested pixel format and size, delivered
// through frameCallback. Each delivered frame carries the device's capture
// time as pts with the input stream's time base in frame->time_base
// (wall-clock microseconds for x11grab).
//
// Threads: the owner's thread calls the operations; the capture thread (the
// base's, started by start and joined by stop) alone uses the input, decoder
// and scaler while Running; the owner's thread uses them otherwise
// (initialize, close, destruction). catalogueMutex_ guards the device
// catalogue and may be taken from any thread; no other lock is held with it.
class VideoCapturer : public DeviceCapturer {
public:
    VideoCapturer();
    ~VideoCapturer() override;

    int initialize(const CapturerParams& params) override;
    int close() override;
    std::vector<std::string> getAvailableDevices() override;
    std::string getCurrentDevice() const override;
    bool validateParams(const CapturerParams& params) override;

    VideoCaptureParams getParams() const { return params_; }
    std::vector<VideoDeviceInfo> getDeviceList();

    // The input format, URL and options for `params` on `display`, with a
    // window chosen by title already resolved to `windowId`. The format is
    // empty for a capturer type that is not a video source; the URL is empty
    // when no device can be named (a camera name that is not a /dev/videoN
    // path, no display).
    static DeviceInput describeInput(const VideoCaptureParams& params, const std::string& display,
                                     uint64_t windowId);

protected:
    int captureOnce() override;
    int openDevice() override;
    void releaseDevice() override;

private:
    // Screen and window: takes the source's size when the parameters ask
    // for it, and refuses (with the reason) a screen area that does not fit
    // the screen. 0 or the failure's code.
    int fitArea(uint64_t windowId);
    int setupConversion();
    AVFramePtr convertFrame(const AVFrame* frame);
    bool ensureScaler(const AVFrame* frame);

    static std::vector<VideoDeviceInfo> cameraDevices();
    static std::vector<VideoDeviceInfo> screenDevices();
    static std::vector<VideoDeviceInfo> windowDevices();

    VideoCaptureParams params_{CapturerType::Camera};

    // Beside the device: see the class comment for which thread uses them.
    SwsContextPtr swsContext_;
    AVFramePtr conversionFrame_;
    bool needsConversion_ = false;
    // Source the scaler was made for; a window that changes size gets a new one.
    int scaleSourceWidth_ = 0;
    int scaleSourceHeight_ = 0;
    int scaleSourceFormat_ = -1;

    std::unique_ptr<platform::WindowFinder> windowFinder_;

    std::mutex catalogueMutex_;
    std::vector<VideoDeviceInfo> catalogue_; // guarded by catalogueMutex_
    bool catalogueFilled_ = false;           // guarded by catalogueMutex_
};

} // namespace av::capture
