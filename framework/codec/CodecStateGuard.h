#pragma once

#include "framework/codec/AbstractCodec.h"

namespace av::codec {

// Puts a codec back into a remembered state when the scope ends, unless
// dismissed: an encode call that fails returns to where it started.
class CodecStateGuard {
public:
    CodecStateGuard(AbstractCodec* codec, CodecState restoreTo);
    ~CodecStateGuard();

    CodecStateGuard(const CodecStateGuard&) = delete;
    CodecStateGuard& operator=(const CodecStateGuard&) = delete;

    void dismiss() { dismissed_ = true; }

private:
    AbstractCodec* codec_; // not owned; outlives the guard
    CodecState restoreTo_;
    bool dismissed_ = false;
};

} // namespace av::codec
