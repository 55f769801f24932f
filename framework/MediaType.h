#pragma once

namespace av {

// The framework's own media kinds (not FFmpeg's AVMediaType numbering).
// Parameter records carry them as plain ints.
enum class MediaType : int {
    Audio = 1,
    Video = 2,
};

} // namespace av
