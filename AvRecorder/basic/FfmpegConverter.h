#pragma once

#include "AvRecorder/basic/AvPointers.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

// A software pixel-format converter of one fixed source size (swscale;
// usually to the same size, optionally scaled to another), with the
// panel's colour settings: RGB sources are full range, YUV destinations
// BT.709 limited range (16-235).
//
// Not shared between threads: each converter belongs to one capturer or
// encoder. The frame `Trans` returns stays owned by the converter and is
// overwritten by the next call.
class FfmpegConverter {
public:
    FfmpegConverter(AVPixelFormat sourceFormat, AVPixelFormat destinationFormat);

    // (Re)creates the scaler and the destination frame for width x height.
    bool SetSize(int width, int height);
    // The same from a source of one size to a destination of another (the
    // encoder's picture size when a capture source of another size arrives).
    bool SetSize(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight);

    // Converts `frame` into the destination frame and returns it; a null
    // argument returns the destination frame as it stands. Null before a
    // successful SetSize, on a source of another size or format, or on a
    // failed scale.
    AVFrame *Trans(const AVFrame *frame);

    AVPixelFormat sourceFormat() const { return m_sourceFormat; }
    AVPixelFormat destinationFormat() const { return m_destinationFormat; }
    // Source size of the last successful SetSize (0 x 0 before).
    int sourceWidth() const { return m_width; }
    int sourceHeight() const { return m_height; }

private:
    AVPixelFormat m_sourceFormat;
    AVPixelFormat m_destinationFormat;
    int m_width = 0;  // source size
    int m_height = 0;
    avrecorder::SwsContextPtr m_context;
    avrecorder::FramePtr m_frame;
};
