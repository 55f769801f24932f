#pragma once

#include "platform/PcmFormat.h"
#include "platform/PulseAudioHandles.h"

#include <functional>

namespace platform {

// One client connection to the PulseAudio server on a private main loop that
// its owner drives: every call runs the loop on the calling thread until the
// answer arrives, the connection fails or a time-out passes, so a dead or
// silent server costs at most the time-out, never a hang.
//
// Threads: one thread at a time (the owner hands the connection over by
// starting or joining the thread that uses it); wakeup() from any thread.
// Results are 0 or a negative PulseAudio error number (-PA_ERR_...).
class PulseAudioConnection
{
public:
    static constexpr int TimeoutMs = 5000;

    PulseAudioConnection();
    ~PulseAudioConnection();
    PulseAudioConnection(const PulseAudioConnection &) = delete;
    PulseAudioConnection &operator=(const PulseAudioConnection &) = delete;

    // Connects to the default server (PULSE_SERVER, the user's server); never
    // spawns one.
    int connect(const char *clientName);
    pa_context *context() const { return m_context.get(); }
    // 0 while the connection stands, else the failure.
    int error() const;
    // The failure of the last call into the client library.
    int lastError() const;

    // Waits up to timeoutMs for an event or a wakeup() and dispatches it.
    int iterate(int timeoutMs);
    // Runs the loop until done() holds, the connection fails or timeoutMs pass.
    int runUntil(const std::function<bool()> &done, int timeoutMs = TimeoutMs);
    // Ends a blocking iterate() on the owner's thread.
    void wakeup();

    // Waits for an operation to finish and releases it (null: the failure).
    int finish(pa_operation *operation);
    // Whether the server knows a source or a sink of that name (the special
    // names "@DEFAULT_SOURCE@", "@DEFAULT_MONITOR@", "@DEFAULT_SINK@" too).
    int findSource(const char *name);
    int findSink(const char *name);
    // A new stream in `format`, not connected yet, with every buffer metric
    // in `attr` left to the server.
    int newStream(const char *name, const PcmFormat &format, PaStreamPtr *stream, pa_buffer_attr *attr);
    // The server's default format, in an encoding the sound layers handle
    // (others become 32-bit float, which the server converts to).
    int serverFormat(PcmFormat *format);
    // Waits until the stream is ready or has failed.
    int waitReady(pa_stream *stream);
    // The failure of a stream, or of the connection under it; 0 when it stands.
    int streamError(pa_stream *stream) const;

    static pa_sample_spec sampleSpec(const PcmFormat &format);
    static PcmFormat pcmFormat(const pa_sample_spec &spec);

private:
    int failure() const;

    PaMainloopPtr m_mainloop;
    PaContextPtr m_context;
};

} // namespace platform
