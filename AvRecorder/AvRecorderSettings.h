#pragma once

#include "AvRecorder/encoder/AudioEncoderSettings.h"
#include "AvRecorder/encoder/VideoEncoderSettings.h"

#include <string>

// The presenter panel's settings: how it encodes, where recordings go and
// where it publishes. The panel owns one; the room page builds one to pass
// in; the encoder settings dialog edits the panel's own in place.
struct AvRecorderSettings {
    AudioEncoderSettings audio;  // bit/s and codec
    VideoEncoderSettings video;  // bit/s, size (overwritten with the capture size), fps, codec
    std::string outputDir = ".";
    std::string liveUrl;   // publish base, without a trailing "/"
    std::string liveName = "stream";

    // The defaults: 160 kbit/s sound and 8 Mbit/s 1920x1080 at 30 fps with the
    // first usable encoders (probed on first use; "aac" and "libx264" when none
    // opens), recordings in ".", publishing to the deployment's stream server
    // under "/stream/V1" as "stream". GUI thread (the probes run there).
    static AvRecorderSettings Defaults();
    static std::string DefaultAudioCodec();
    static std::string DefaultVideoCodec();
    static std::string DefaultLiveUrl();
};
