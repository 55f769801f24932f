#pragma once

#include <cstdint>

// A ready RGBA picture lent to OpenGLVideoWidget::updateFrame: width x height
// x 4 bytes, rows packed. The caller keeps ownership of the bytes.
struct VideoFrame {
    const uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
};
