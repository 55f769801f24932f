#pragma once

#include "platform/PcmFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Records PCM from one source of the sound server (PulseAudio): the default
// input, or the monitor of the default output (what the computer plays).
// The server converts the source's own format into the one asked for.
//
// Every call is bounded: a dead or silent server ends it with a failure
// after at most a few seconds. Results are 0 (or a byte count) on success,
// a negative error number on failure (errorText() says what it means).
//
// Threads: one thread at a time. The owner sets the stream up on its thread,
// hands it to a capture thread that calls process(), and takes it back after
// joining that thread; wakeup() may be called from any thread.
class SoundSourceStream
{
public:
    enum class Source {
        DefaultInput,
        DefaultOutputMonitor,
    };
    // Receives captured bytes in order; a null `data` stands for `length`
    // bytes of silence (a gap the server reported).
    using Sink = std::function<void(const uint8_t *data, size_t length)>;
    // The step at which the last open() or process() failed.
    enum class Step {
        None,
        Activate,    // open(): the stream could not be made on the connection
        Initialize,  // open(): the source refused the stream in that format
        NextPacket,  // process(): the stream (or the server) is gone
        Buffer,      // process(): captured bytes could not be read
        Release,     // process(): read bytes could not be released
    };

    SoundSourceStream();
    ~SoundSourceStream();
    SoundSourceStream(const SoundSourceStream &) = delete;
    SoundSourceStream &operator=(const SoundSourceStream &) = delete;

    // Connects to the server.
    int connect();
    // Whether the server has such a source now.
    int findSource(Source source);
    // Opens a record stream on the source in `format`, paused. Replaces a
    // stream opened before.
    int open(Source source, const PcmFormat &format);
    // The server's default format (the fallback when a format is refused).
    int serverFormat(PcmFormat *format);
    // The format of the bytes delivered; valid after a successful open().
    PcmFormat format() const;
    // 0 while the stream can deliver, else why not.
    int state() const;
    int start();
    int stop();

    // Capture thread: waits up to timeoutMs for captured bytes or a wakeup()
    // and hands what arrived to `sink`. Returns the bytes delivered (0 when
    // none arrived) or a failure when the stream or the server is gone.
    int process(const Sink &sink, int timeoutMs);
    // Ends a waiting process() early.
    void wakeup();

    Step failedStep() const;

    static std::string errorText(int error);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
