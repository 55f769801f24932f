#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The bytes a capturer has captured and nobody has read yet, bounded so that
// a capturer nobody reads from holds at most Capacity bytes: when a packet
// does not fit, the oldest bytes go, down to at most the packet's length of
// them, so what is kept stays contiguous and in order. Bytes leave in whole
// blocks only.
//
// Threads: the capture thread appends, a reader reads; both under the
// buffer's own mutex, the only lock here.
class CaptureBuffer
{
public:
    static constexpr size_t Capacity = 1048576;

    CaptureBuffer();

    // Empties the buffer and sets the size of one block (all channels of one
    // sample instant); 0 lets nothing be read.
    void SetBlockAlign(int blockAlign);
    // A null `data` appends `length` bytes of silence.
    void Append(const uint8_t *data, size_t length);
    // Copies and removes the oldest whole blocks that fit into `length`.
    int Read(uint8_t *destination, int length);
    size_t Size() const;

private:
    void _Drop(size_t length);
    void _Put(const uint8_t *data, size_t length);

    mutable std::mutex _mutex;
    // Guarded by _mutex: a ring of Capacity bytes.
    std::vector<uint8_t> _ring;
    size_t _head = 0;  // oldest byte
    size_t _size = 0;
    size_t _blockAlign = 0;
};
