#include "platform/SilentSinkStream.h"

#include "platform/PulseAudioConnection.h"

#include <cstring>

namespace platform {

class SilentSinkStream::Private
{
public:
    PulseAudioConnection connection;
    PaStreamPtr stream;  // null until open() succeeds
};

SilentSinkStream::SilentSinkStream() : d(new Private) { }

SilentSinkStream::~SilentSinkStream()
{
    d->stream.reset();  // before the connection it lives on
}

int SilentSinkStream::connect()
{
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
    PaStreamPtr stream;
    pa_buffer_attr attr;
    if (int e = d->connection.newStream("LiveClass silence", format, &stream, &attr))
        return e;
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMs) * 1000, pa_stream_get_sample_spec(stream.get())));
    if (pa_stream_connect_playback(stream.get(), "@DEFAULT_SINK@", &attr, pa_stream_flags_t(0), nullptr, nullptr)
        < 0)
        return d->connection.lastError();
    if (int e = d->connection.waitReady(stream.get()))
        return e;
    d->stream = std::move(stream);
    const int written = fill();
    return written < 0 ? written : 0;
}

int SilentSinkStream::fill()
{
    pa_stream *stream = d->stream.get();
    int written = 0;
    for (;;) {
        size_t wanted = pa_stream_writable_size(stream);
        if (wanted == size_t(-1))
            return d->connection.streamError(stream) != 0 ? d->connection.streamError(stream) : -PA_ERR_BADSTATE;
        if (wanted == 0)
            return written;
        void *buffer = nullptr;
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
    if (!d->stream)
        return -PA_ERR_BADSTATE;
    if (int e = d->connection.streamError(d->stream.get()))
        return e;
    if (int e = d->connection.iterate(timeoutMs))
        return e;
    if (int e = d->connection.streamError(d->stream.get()))
        return e;
    return fill();
}

void SilentSinkStream::wakeup()
{
    d->connection.wakeup();
}

} // namespace platform
