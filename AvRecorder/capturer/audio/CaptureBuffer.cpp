/*
 * Keeps captured bytes in a fixed ring: Append writes behind the newest byte, dropping old ones if
 * room is short, and Read takes from the oldest. _head and _size describe the content; the private
 * helpers change them without locking, so their callers must hold _mutex.
 */
#include "AvRecorder/capturer/audio/CaptureBuffer.h"

#include <algorithm>
#include <cstring>

CaptureBuffer::CaptureBuffer() : _ring(Capacity) { }

void CaptureBuffer::SetBlockAlign(int blockAlign)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _blockAlign = blockAlign > 0 ? size_t(blockAlign) : 0;
    _head = _size = 0;
}

void CaptureBuffer::Append(const uint8_t *data, size_t length)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Whole blocks are dropped, so the blocks kept stay aligned at the front.
    auto wholeBlocks = [this](size_t bytes) { return _blockAlign ? bytes - bytes % _blockAlign : bytes; };
    if (length >= Capacity) {
        // One packet larger than the buffer: only its newest bytes fit.
        const size_t keep = wholeBlocks(Capacity);
        // With 6-byte blocks keep is 1048572, as 1048576 leaves a remainder of 4.
        _head = _size = 0;
        if (data)
            data += length - keep;
        length = keep;
    } else if (_size + length > Capacity) {
        // The packet's length also caps the old bytes kept: with 1048000 stored in 2-byte blocks,
        // a 1000-byte packet keeps 1000 of them and drops 1047000.
        const size_t keepOld = wholeBlocks(std::min({ _size, length, Capacity - length }));
        _Drop(_size - keepOld);
    }
    _Put(data, length);
}

void CaptureBuffer::_Drop(size_t length)
{
    _head = (_head + length) % Capacity;
    _size -= length;
}

void CaptureBuffer::_Put(const uint8_t *data, size_t length)
{
    size_t tail = (_head + _size) % Capacity;
    size_t done = 0;
    while (done < length) {
        const size_t chunk = std::min(length - done, Capacity - tail);
        if (data)
            std::memcpy(_ring.data() + tail, data + done, chunk);
        else
            std::memset(_ring.data() + tail, 0, chunk);
        done += chunk;
        tail = (tail + chunk) % Capacity;
    }
    _size += length;
}

int CaptureBuffer::Read(uint8_t *destination, int length)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_blockAlign == 0 || length <= 0)
        return 0;
    const size_t blocks = std::min(size_t(length) / _blockAlign, _size / _blockAlign);
    const size_t bytes = blocks * _blockAlign;
    size_t done = 0;
    while (done < bytes) {
        // A copy stops at the ring's end; _Drop then wraps _head to 0 and the next round takes the
        // rest.
        const size_t chunk = std::min(bytes - done, Capacity - _head);
        std::memcpy(destination + done, _ring.data() + _head, chunk);
        done += chunk;
        _Drop(chunk);
    }
    return int(bytes);
}

size_t CaptureBuffer::Size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _size;
}
