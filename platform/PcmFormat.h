#pragma once

namespace platform {

// Sample encodings the sound layers exchange with the sound server:
// interleaved, native byte order.
enum class PcmEncoding {
    Unsigned8,
    Signed16,
    Signed32,
    Float32,
};

struct PcmFormat
{
    PcmEncoding encoding = PcmEncoding::Signed16;
    int sampleRate = 0;
    int channels = 0;

    int bytesPerSample() const { return encoding == PcmEncoding::Unsigned8 ? 1 : encoding == PcmEncoding::Signed16 ? 2 : 4; }
    int blockAlign() const { return bytesPerSample() * channels; }
};

} // namespace platform
