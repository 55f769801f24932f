#pragma once

#include <QMetaType>

#include <cstdint>
#include <cstring>

// One played audio frame for visualisation: packed signed 16-bit samples,
// interleaved by channel, at most 8192 bytes; bytes past length are 0.
struct AudioData {
    static constexpr int kCapacity = 8192;

    AudioData() { std::memset(data, 0, sizeof(data)); }

    uint16_t length = 0;
    uint8_t data[kCapacity];
};

Q_DECLARE_METATYPE(AudioData)
