/*
 * Keeps a playback stream supplied with zeros. connect() comes first, then open() makes the stream
 * and fills its buffer, and process() is called repeatedly to wait for events and refill. Both
 * open() and process() write through fill(), which returns a byte count or a negative error. They
 * clear d->failed when they begin, so it tells where the last of them stopped.
 */
#include "platform/SilentSinkStream.h"

#include "platform/PulseAudioConnection.h"

#include <cstring>

namespace platform {

class SilentSinkStream::Private
{
public:
    PulseAudioConnection connection;
    PaStreamPtr stream;  // null until open() succeeds
    Step failed = Step::None;

    int fail(Step step, int error)
    {
        failed = step;
        return error;
    }
};

SilentSinkStream::SilentSinkStream() : d(new Private) { }

SilentSinkStream::~SilentSinkStream()
{
    d->stream.reset();  // before the connection it lives on
}

int SilentSinkStream::connect()
{
    // The connection is about to replace the context this stream was made on, so the stream has to
    // go first.
    d->stream.reset();
    if (int e = d->connection.connect("LiveClass"))
        return e;
    return d->connection.findSink("@DEFAULT_SINK@");
}

int SilentSinkStream::mixFormat(PcmFormat *format)
{
    return d->connection.serverFormat(format);
}

int SilentSinkStream::open(const PcmFormat &format, int bufferMs)
{
    d->stream.reset();
    d->failed = Step::None;
    PaStreamPtr stream;
    pa_buffer_attr attr;
    if (int e = d->connection.newStream("LiveClass silence", format, &stream, &attr))
        return d->fail(Step::Activate, e);
    // The target length is in bytes: 1000 ms of 16-bit stereo at 44100 Hz is 176400.
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMs) * 1000, pa_stream_get_sample_spec(stream.get())));
    if (pa_stream_connect_playback(stream.get(), "@DEFAULT_SINK@", &attr, pa_stream_flags_t(0), nullptr, nullptr)
        < 0)
        return d->fail(Step::Initialize, d->connection.lastError());
    if (int e = d->connection.waitReady(stream.get()))
        return d->fail(Step::Initialize, e);
    if (pa_stream_writable_size(stream.get()) == size_t(-1))
        return d->fail(Step::RenderClient, d->connection.lastError());
    d->stream = std::move(stream);
    const int written = fill();
    return written < 0 ? d->fail(Step::Start, written) : 0;
}

int SilentSinkStream::fill()
{
    pa_stream *stream = d->stream.get();
    int written = 0;
    for (;;) {
        size_t wanted = pa_stream_writable_size(stream);
        if (wanted == size_t(-1)) {
            d->failed = Step::Padding;
            return d->connection.streamError(stream) != 0 ? d->connection.streamError(stream) : -PA_ERR_BADSTATE;
        }
        if (wanted == 0)
            return written;
        void *buffer = nullptr;
        // The library may lower wanted to what its buffer holds, so the loop asks again until the
        // server wants nothing more.
        if (pa_stream_begin_write(stream, &buffer, &wanted) < 0 || !buffer)
            return d->connection.lastError();
        std::memset(buffer, 0, wanted);
        if (pa_stream_write(stream, buffer, wanted, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return d->connection.lastError();
        written += int(wanted);
    }
}

int SilentSinkStream::process(int timeoutMs)
{
    d->failed = Step::None;
    if (!d->stream)
        return d->fail(Step::Padding, -PA_ERR_BADSTATE);
    if (int e = d->connection.streamError(d->stream.get()))
        return d->fail(Step::Padding, e);
    if (int e = d->connection.iterate(timeoutMs))
        return d->fail(Step::Padding, e);
    // The events just dispatched may have ended the stream, so it is tested again before writing.
    if (int e = d->connection.streamError(d->stream.get()))
        return d->fail(Step::Padding, e);
    const int written = fill();
    // fill() sets Padding itself when the writable size can't be read; its write errors leave
    // None, which becomes Release here.
    if (written < 0)
        return d->fail(d->failed == Step::None ? Step::Release : d->failed, written);
    return written;
}

SilentSinkStream::Step SilentSinkStream::failedStep() const
{
    return d->failed;
}

void SilentSinkStream::wakeup()
{
    d->connection.wakeup();
}

} // namespace platform
