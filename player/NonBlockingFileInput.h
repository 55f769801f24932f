#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <cstddef>
#include <memory>

// Reads a local input that is not a regular file (a FIFO, a character
// device) for FFmpeg without ever waiting inside the system: the file is
// opened non-blocking, and each read waits for bytes in short polls, asking
// the caller's interrupt callback between them. A FIFO that nobody writes,
// or whose writer stops, thus ends at the player's deadline or stop like a
// silent network input, instead of holding its thread in open() or read()
// for good (FFmpeg's own file reading blocks there, out of the interrupt's
// reach).
//
// Threads: used by one thread at a time, as FFmpeg uses an AVIOContext.
class NonBlockingFileInput
{
public:
    // Whether url (a path or a "file:" URL) names an existing local file
    // that is neither a regular file nor a directory. Never blocks.
    static bool applies(const char *url);

    // Opens url for reading; null with *error set (an FFmpeg error) when it
    // cannot be opened. The interrupt callback is kept and asked during reads.
    static std::unique_ptr<NonBlockingFileInput> open(const char *url, const AVIOInterruptCB *interrupt, int *error);
    ~NonBlockingFileInput();
    NonBlockingFileInput(const NonBlockingFileInput &) = delete;
    NonBlockingFileInput &operator=(const NonBlockingFileInput &) = delete;

    // The context to read (not seekable). Owned here.
    AVIOContext *context() const { return m_context; }

private:
    NonBlockingFileInput() = default;
    static int readPacket(void *opaque, uint8_t *buf, int size);
    int read(uint8_t *buf, int size);

    int m_fd = -1;
    AVIOContext *m_context = nullptr;
    AVIOInterruptCB m_interrupt{};
};

// Reads up to `size` first bytes of url's file into buf when url (a path or a
// "file:" URL) names a regular local file: how many it read, 0 for anything
// else. Never blocks: a FIFO or a device could hold the caller here (such an
// input is read through a NonBlockingFileInput instead).
size_t read_regular_file_head(const char *url, void *buf, size_t size);
