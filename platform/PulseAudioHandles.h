#pragma once

// Owning pointers for the PulseAudio client objects of the sound layers.
// Only platform/ includes this header. Streams go before their context, the
// context before its main loop.

#include <pulse/pulseaudio.h>

#include <memory>

namespace platform {

struct PaMainloopDeleter { void operator()(pa_mainloop *m) const { pa_mainloop_free(m); } };
struct PaContextDeleter
{
    void operator()(pa_context *c) const
    {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct PaStreamDeleter
{
    void operator()(pa_stream *s) const
    {
        // Disconnecting a stream that never connected or already failed is a
        // harmless error.
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
struct PaOperationDeleter { void operator()(pa_operation *o) const { pa_operation_unref(o); } };

using PaMainloopPtr = std::unique_ptr<pa_mainloop, PaMainloopDeleter>;
using PaContextPtr = std::unique_ptr<pa_context, PaContextDeleter>;
using PaStreamPtr = std::unique_ptr<pa_stream, PaStreamDeleter>;
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationDeleter>;

} // namespace platform
