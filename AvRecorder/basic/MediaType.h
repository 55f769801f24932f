#pragma once

// Media kind of the presenter code's frames and encoders; the numeric values
// show in the printed function names ("Frame<0>::Alloc", "Encoder<1>::Open").
enum class MediaType {
    AUDIO = 0,
    VIDEO = 1,
};
