/*
 * Restores the remembered state in the destructor, so early returns and exceptions are covered
 * too.
 */
#include "framework/codec/CodecStateGuard.h"

namespace av::codec {

CodecStateGuard::CodecStateGuard(AbstractCodec* codec, CodecState restoreTo)
    : codec_(codec)
    , restoreTo_(restoreTo)
{
}

CodecStateGuard::~CodecStateGuard()
{
    if (codec_ && !dismissed_)
        codec_->setState(restoreTo_);
}

} // namespace av::codec
