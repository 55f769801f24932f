/*
 * Drives a PulseAudio context by hand: connect() builds the loop and the context, and the waits of
 * connect(), finish() and waitReady() go through runUntil(), which repeats iterate() until a
 * condition holds. Queries hand their operation to finish(), and their callbacks store the answer
 * in locals of the waiting method. Streams made by newStream() are connected by the caller, then
 * awaited with waitReady(). Library errors pass through negative(), which leaves 0 to mean
 * success.
 */
#include "platform/PulseAudioConnection.h"

#include <chrono>

namespace platform {

namespace {

// Zero maps to -PA_ERR_UNKNOWN, so a failure for which the library recorded no error still doesn't
// read as success.
int negative(int paError) { return paError > 0 ? -paError : -PA_ERR_UNKNOWN; }

// Whether the server answers a query by name (source or sink) with an entry.
template <typename Info, typename Query>
int findByName(PulseAudioConnection &connection, Query query, const char *name)
{
    if (int e = connection.error())
        return e;
    bool found = false;
    // The library calls this with eol 0 for an entry and a non-zero eol at the end or on an error,
    // so an unknown name leaves found false and gives -PA_ERR_NOENTITY.
    auto answer = [](pa_context *, const Info *info, int eol, void *userdata) {
        if (eol == 0 && info)
            *static_cast<bool *>(userdata) = true;
    };
    const int e = connection.finish(query(connection.context(), name, answer, &found));
    return e != 0 ? e : found ? 0 : -PA_ERR_NOENTITY;
}

} // namespace

PulseAudioConnection::PulseAudioConnection() = default;

PulseAudioConnection::~PulseAudioConnection()
{
    m_context.reset();  // before the loop it was made on
    m_mainloop.reset();
}

int PulseAudioConnection::connect(const char *clientName)
{
    m_context.reset();
    m_mainloop.reset(pa_mainloop_new());
    if (!m_mainloop)
        return -PA_ERR_INTERNAL;
    m_context.reset(pa_context_new(pa_mainloop_get_api(m_mainloop.get()), clientName));
    if (!m_context)
        return -PA_ERR_INTERNAL;
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return negative(pa_context_errno(m_context.get()));
    return runUntil([this] { return pa_context_get_state(m_context.get()) == PA_CONTEXT_READY; });
}

// A context that is still connecting counts as no failure, because runUntil() calls this while
// connect() waits; error() is the stricter test that demands a ready one.
int PulseAudioConnection::failure() const
{
    if (!m_context)
        return -PA_ERR_BADSTATE;
    const pa_context_state_t state = pa_context_get_state(m_context.get());
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        return negative(pa_context_errno(m_context.get()));
    return 0;
}

int PulseAudioConnection::error() const
{
    if (int e = failure())
        return e;
    return pa_context_get_state(m_context.get()) == PA_CONTEXT_READY ? 0 : -PA_ERR_BADSTATE;
}

int PulseAudioConnection::lastError() const
{
    return m_context ? negative(pa_context_errno(m_context.get())) : -PA_ERR_BADSTATE;
}

int PulseAudioConnection::iterate(int timeoutMs)
{
    if (!m_mainloop)
        return -PA_ERR_BADSTATE;
    // The library counts in microseconds: 20 ms becomes 20000, and a negative time-out becomes -1,
    // which waits without limit.
    if (pa_mainloop_prepare(m_mainloop.get(), timeoutMs < 0 ? -1 : timeoutMs * 1000) < 0
        || pa_mainloop_poll(m_mainloop.get()) < 0 || pa_mainloop_dispatch(m_mainloop.get()) < 0)
        return -PA_ERR_INTERNAL;
    return 0;
}

int PulseAudioConnection::runUntil(const std::function<bool()> &done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (int e = failure())
            return e;
        // The remainder is taken afresh each round, so a run of events can't stretch the wait: of
        // 5000 ms, 1200 spent leave 3800 for the next iterate().
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return -PA_ERR_TIMEOUT;
        if (int e = iterate(int(left)))
            return e;
    }
    return 0;
}

void PulseAudioConnection::wakeup()
{
    if (m_mainloop)
        pa_mainloop_wakeup(m_mainloop.get());
}

int PulseAudioConnection::finish(pa_operation *operation)
{
    if (!operation)
        return lastError();
    PaOperationPtr owned(operation);
    const int e = runUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // The query callbacks write into locals of findByName() and serverFormat(); cancelling keeps a
    // late answer from reaching them once those have returned.
    if (e != 0)
        pa_operation_cancel(operation);
    return e;
}

int PulseAudioConnection::findSource(const char *name)
{
    return findByName<pa_source_info>(*this, pa_context_get_source_info_by_name, name);
}

int PulseAudioConnection::findSink(const char *name)
{
    return findByName<pa_sink_info>(*this, pa_context_get_sink_info_by_name, name);
}

int PulseAudioConnection::newStream(const char *name, const PcmFormat &format, PaStreamPtr *stream,
                                    pa_buffer_attr *attr)
{
    stream->reset();
    if (int e = error())
        return e;
    const pa_sample_spec spec = sampleSpec(format);
    if (!pa_sample_spec_valid(&spec))
        return -PA_ERR_INVALID;
    stream->reset(pa_stream_new(m_context.get(), name, &spec, nullptr));
    if (!*stream)
        return lastError();
    // All bits set leaves a field to the server; callers then overwrite tlength or fragsize before
    // they connect the stream.
    attr->maxlength = attr->tlength = attr->prebuf = attr->minreq = attr->fragsize = uint32_t(-1);
    return 0;
}

int PulseAudioConnection::serverFormat(PcmFormat *format)
{
    if (int e = error())
        return e;
    struct Answer
    {
        bool valid = false;
        pa_sample_spec spec {};
    } answer;
    auto onInfo = [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *a = static_cast<Answer *>(userdata);
        if (info && pa_sample_spec_valid(&info->sample_spec)) {
            a->spec = info->sample_spec;
            a->valid = true;
        }
    };
    if (int e = finish(pa_context_get_server_info(m_context.get(), onInfo, &answer)))
        return e;
    // An answer without a usable sample spec is an error too, and *format stays as it was.
    if (!answer.valid)
        return -PA_ERR_INVALID;
    *format = pcmFormat(answer.spec);
    return 0;
}

pa_sample_spec PulseAudioConnection::sampleSpec(const PcmFormat &format)
{
    pa_sample_spec spec {};
    switch (format.encoding) {
    case PcmEncoding::Unsigned8: spec.format = PA_SAMPLE_U8; break;
    case PcmEncoding::Signed16: spec.format = PA_SAMPLE_S16NE; break;
    case PcmEncoding::Signed32: spec.format = PA_SAMPLE_S32NE; break;
    case PcmEncoding::Float32: spec.format = PA_SAMPLE_FLOAT32NE; break;
    }
    spec.rate = uint32_t(format.sampleRate);
    spec.channels = uint8_t(format.channels);
    return spec;
}

PcmFormat PulseAudioConnection::pcmFormat(const pa_sample_spec &spec)
{
    PcmFormat format;
    switch (spec.format) {
    case PA_SAMPLE_U8: format.encoding = PcmEncoding::Unsigned8; break;
    case PA_SAMPLE_S16NE: format.encoding = PcmEncoding::Signed16; break;
    case PA_SAMPLE_S32NE: format.encoding = PcmEncoding::Signed32; break;
    // Other formats, such as 24-bit or the opposite byte order, are reported as Float32 with rate
    // and channels kept: 24-bit stereo gives a blockAlign() of 8.
    default: format.encoding = PcmEncoding::Float32; break;
    }
    format.sampleRate = int(spec.rate);
    format.channels = int(spec.channels);
    return format;
}

int PulseAudioConnection::streamError(pa_stream *stream) const
{
    if (int e = failure())
        return e;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        const int e = pa_context_errno(m_context.get());
        // A stream can end without an error recorded on the context; PA_ERR_NOENTITY then takes
        // the place of the PA_ERR_UNKNOWN that negative() would give.
        return negative(e != PA_OK ? e : PA_ERR_NOENTITY);
    }
    return 0;
}

int PulseAudioConnection::waitReady(pa_stream *stream)
{
    // Failed and terminated streams end the wait too, since runUntil() itself watches only the
    // connection; streamError() then tells them from a ready one.
    int e = runUntil([&] {
        return pa_stream_get_state(stream) != PA_STREAM_CREATING && pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED;
    });
    if (e == 0)
        e = streamError(stream);
    return e;
}

} // namespace platform
