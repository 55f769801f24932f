/*
 * Records from the default source or from the monitor of the default output. After connect(),
 * open() creates a paused stream, start() lets it run, and repeated process() calls run the loop
 * and pass what has arrived to the sink on the calling thread. start(), stop() and process() first
 * consult state(), so they fail with -PA_ERR_BADSTATE when no stream is open. d->failed is set by
 * open() and process(); the other calls leave it untouched.
 */
#include "platform/SoundSourceStream.h"

#include "platform/PulseAudioConnection.h"

namespace platform {

namespace {

const char *sourceName(SoundSourceStream::Source source)
{
    return source == SoundSourceStream::Source::DefaultOutputMonitor ? "@DEFAULT_MONITOR@" : "@DEFAULT_SOURCE@";
}

// Small fragments: captured sound reaches the reader every 10 ms.
constexpr pa_usec_t FragmentUs = 10000;

} // namespace

class SoundSourceStream::Private
{
public:
    PulseAudioConnection connection;
    PaStreamPtr stream;  // null until open() succeeds
    PcmFormat format;
    Step failed = Step::None;

    int fail(Step step, int error)
    {
        failed = step;
        return error;
    }
};

SoundSourceStream::SoundSourceStream() : d(new Private) { }

SoundSourceStream::~SoundSourceStream()
{
    d->stream.reset();  // before the connection it lives on
}

int SoundSourceStream::connect()
{
    d->stream.reset();
    return d->connection.connect("LiveClass");
}

int SoundSourceStream::findSource(Source source)
{
    return d->connection.findSource(sourceName(source));
}

int SoundSourceStream::open(Source source, const PcmFormat &format)
{
    d->stream.reset();
    d->failed = Step::None;
    PaStreamPtr stream;
    pa_buffer_attr attr;
    if (int e = d->connection.newStream("LiveClass capture", format, &stream, &attr))
        return d->fail(Step::Activate, e);
    // 10 ms of 16-bit stereo at 48000 Hz is 480 frames of 4 bytes, so 1920 bytes per fragment.
    attr.fragsize = uint32_t(pa_usec_to_bytes(FragmentUs, pa_stream_get_sample_spec(stream.get())));
    // Corked, the stream delivers nothing until start(); the latency flag lets the server tune the
    // device to fragsize.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream.get(), sourceName(source), &attr, flags) < 0)
        return d->fail(Step::Initialize, d->connection.lastError());
    if (int e = d->connection.waitReady(stream.get()))
        return d->fail(Step::Initialize, e);
    d->format = PulseAudioConnection::pcmFormat(*pa_stream_get_sample_spec(stream.get()));
    d->stream = std::move(stream);
    return 0;
}

int SoundSourceStream::serverFormat(PcmFormat *format)
{
    return d->connection.serverFormat(format);
}

PcmFormat SoundSourceStream::format() const
{
    return d->format;
}

int SoundSourceStream::state() const
{
    if (!d->stream)
        return -PA_ERR_BADSTATE;
    return d->connection.streamError(d->stream.get());
}

int SoundSourceStream::start()
{
    if (int e = state())
        return e;
    return d->connection.finish(pa_stream_cork(d->stream.get(), 0, nullptr, nullptr));
}

int SoundSourceStream::stop()
{
    if (int e = state())
        return e;
    return d->connection.finish(pa_stream_cork(d->stream.get(), 1, nullptr, nullptr));
}

int SoundSourceStream::process(const Sink &sink, int timeoutMs)
{
    d->failed = Step::None;
    // What the stream holds (and whether it still stands) is the next packet's size.
    if (int e = state())
        return d->fail(Step::NextPacket, e);
    if (int e = d->connection.iterate(timeoutMs))
        return d->fail(Step::NextPacket, e);
    pa_stream *stream = d->stream.get();
    // Yields a negative number in either case: a library call can fail while the stream itself
    // still stands, and state() would then be 0.
    const auto failure = [this] { return state() != 0 ? state() : -PA_ERR_BADSTATE; };
    int delivered = 0;
    for (;;) {
        const size_t readable = pa_stream_readable_size(stream);
        if (readable == size_t(-1))
            return d->fail(Step::NextPacket, failure());
        if (readable == 0)
            break;
        const void *data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream, &data, &length) < 0)
            return d->fail(Step::Buffer, failure());
        // An empty buffer has nothing to drop, so the loop leaves before pa_stream_drop().
        if (length == 0)
            break;
        // The memory belongs to the library and is valid until pa_stream_drop() below, so the sink
        // must copy what it wants to keep.
        sink(static_cast<const uint8_t *>(data), length);
        if (pa_stream_drop(stream) < 0)
            return d->fail(Step::Release, failure());
        delivered += int(length);
    }
    if (delivered == 0) {
        // A stream that ended during iterate() is reported here instead of as an empty round;
        // after a delivery, the next call's first check finds it.
        if (int e = state())
            return d->fail(Step::NextPacket, e);
    }
    return delivered;
}

SoundSourceStream::Step SoundSourceStream::failedStep() const
{
    return d->failed;
}

void SoundSourceStream::wakeup()
{
    d->connection.wakeup();
}

std::string SoundSourceStream::errorText(int error)
{
    // Accepts either sign, since pa_strerror() expects the positive number.
    return pa_strerror(error < 0 ? -error : error);
}

} // namespace platform
