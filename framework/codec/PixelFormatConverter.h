#pragma once

#include "framework/FFmpegDeleters.h"

namespace av::codec {

// Converts whole pictures between two pixel formats at one size. Keeps its
// scaling context and target frame between calls and rebuilds them only
// when the picture size changes. Used by one encoder under its lock.
class PixelFormatConverter {
public:
    PixelFormatConverter(int sourceFormat, int targetFormat);

    int sourceFormat() const { return sourceFormat_; }
    int targetFormat() const { return targetFormat_; }

    bool ensure(int width, int height);
    // An independent copy of the converted picture (the caller owns it), or
    // null on failure. The input is only read.
    AVFramePtr convert(const AVFrame* frame);

private:
    SwsContextPtr context_;
    int sourceFormat_;
    int targetFormat_;
    int width_ = 0;
    int height_ = 0;
    AVFramePtr target_; // reused between calls
};

} // namespace av::codec
