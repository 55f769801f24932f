#pragma once

#include "AvRecorder/basic/AvPointers.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>

// Converts captured BGR0 pictures into another pixel format (NV12 for the
// encoders, BGR24): the capturers' software stand-in for a GPU video
// processor. Colour settings as everywhere in the panel: full-range RGB in,
// BT.709 limited-range YUV out.
//
// Capture converts a full picture at the frame rate, so this converter is
// built for speed: swscale's slice threads split each picture across a few
// threads (the time per picture shrinks, the CPU time does not grow), and
// chroma is subsampled with the fast bilinear filter (the picture is never
// scaled, only the chroma planes are halved).
//
// One size at a time: a picture of another size recreates the scaler. Not
// shared between threads: each belongs to one capturer or capture session.
class CaptureConverter {
public:
    explicit CaptureConverter(AVPixelFormat destinationFormat);

    // Converts width x height BGR0 pixels at `data` (rows `stride` bytes
    // apart) into the converter's own picture and returns it, or null when
    // the scaler cannot be set up or fails. The picture stays owned by the
    // converter and is overwritten by the next call.
    const AVFrame *Convert(const std::uint8_t *data, int stride, int width, int height);

    // Sets the scaler up for pictures of width x height ahead of the first
    // Convert (which does it itself otherwise), so that the first picture
    // costs no more than the others.
    bool Prepare(int width, int height);

    AVPixelFormat destinationFormat() const { return m_destinationFormat; }

private:

    AVPixelFormat m_destinationFormat;
    int m_width = 0;
    int m_height = 0;
    avrecorder::SwsContextPtr m_context;
    avrecorder::FramePtr m_picture;
};
