/*
 * Asks the PulseAudio server for its sources and its default source, turning an asynchronous API
 * into one blocking call. query() owns a private main loop and turns it through iterate(), first
 * until the context is ready, then until both callbacks have set their done flags in the shared
 * QueryState. One deadline covers both waits. A failure at any step returns no sources, only an
 * error text.
 */
#include "platform/AudioSourceList.h"

#include <QDeadlineTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

namespace {

// Owning pointers for the few PulseAudio objects of one query. The context
// is disconnected before its last reference goes; the main loop outlives it
// (declared first, freed last).
struct MainloopDeleter
{
    void operator()(pa_mainloop *loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter
{
    void operator()(pa_context *context) const
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationDeleter
{
    void operator()(pa_operation *operation) const { pa_operation_unref(operation); }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

struct QueryState
{
    AudioSourceList::Result result;
    bool sourcesDone = false;
    bool serverDone = false;
};

void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *state = static_cast<QueryState *>(userdata);
    // Called once per source with eol at 0, then with a non-zero eol that carries no source and
    // ends the wait.
    if (eol) {
        state->sourcesDone = true;
        return;
    }
    if (!info)
        return;
    AudioSourceList::Source source;
    source.name = QString::fromUtf8(info->name);
    source.description = QString::fromUtf8(info->description ? info->description : info->name);
    source.sampleRate = int(info->sample_spec.rate);
    source.channels = int(info->sample_spec.channels);
    // pa_sample_size gives bytes, so a 2-byte sample yields 16; an invalid format is recorded as 0
    // bits.
    source.bitsPerSample = pa_sample_spec_valid(&info->sample_spec) ? int(pa_sample_size(&info->sample_spec) * 8) : 0;
    // A monitor source carries the index of the sink whose output it captures; other sources hold
    // PA_INVALID_INDEX.
    source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    state->result.sources.append(source);
}

void onServerInfo(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *state = static_cast<QueryState *>(userdata);
    if (info && info->default_source_name)
        state->result.defaultSource = QString::fromUtf8(info->default_source_name);
    // Set even when no info came, or query() would wait until its deadline.
    state->serverDone = true;
}

// One round of the loop, never blocking past the deadline. False when the
// loop failed or the time is up.
bool iterate(pa_mainloop *loop, const QDeadlineTimer &deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        return false;
    // The time-out is in microseconds and capped at 100 ms: 40 ms left gives 40000, 5000 ms left
    // gives 100000. Prepare, poll and dispatch must run in this order.
    if (pa_mainloop_prepare(loop, int(qMin<qint64>(left, 100) * 1000)) < 0)
        return false;
    if (pa_mainloop_poll(loop) < 0)
        return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

QString serverError(pa_context *context, const char *what)
{
    return QStringLiteral("PulseAudio %1: %2").arg(QLatin1String(what), QString::fromUtf8(pa_strerror(pa_context_errno(context))));
}

} // namespace

AudioSourceList::Result AudioSourceList::query(int timeoutMs)
{
    // QDeadlineTimer takes a negative time as "forever", so the floor of 1 ms keeps the deadline
    // real.
    const QDeadlineTimer deadline(qMax(1, timeoutMs));
    MainloopPtr loop(pa_mainloop_new());
    if (!loop)
        return {{}, {}, QStringLiteral("PulseAudio: cannot create a main loop")};
    ContextPtr context(pa_context_new(pa_mainloop_get_api(loop.get()), "LiveClass device list"));
    if (!context)
        return {{}, {}, QStringLiteral("PulseAudio: cannot create a context")};
    // No autospawn: a device list never starts a sound server.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return {{}, {}, serverError(context.get(), "connect")};

    for (;;) {
        const pa_context_state_t s = pa_context_get_state(context.get());
        if (s == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(s))
            return {{}, {}, serverError(context.get(), "connect")};
        if (!iterate(loop.get(), deadline))
            return {{}, {}, QStringLiteral("PulseAudio: no answer within %1 ms").arg(timeoutMs)};
    }

    // The callbacks write here through a raw pointer, so it must outlive the waiting below; they
    // run only while iterate() turns the loop.
    QueryState state;
    OperationPtr serverOp(pa_context_get_server_info(context.get(), onServerInfo, &state));
    OperationPtr sourceOp(pa_context_get_source_info_list(context.get(), onSourceInfo, &state));
    if (!serverOp || !sourceOp)
        return {{}, {}, serverError(context.get(), "query")};
    // Both requests are in flight together and may be answered in either order.
    while (!(state.sourcesDone && state.serverDone)) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
            return {{}, {}, serverError(context.get(), "query")};
        if (!iterate(loop.get(), deadline))
            return {{}, {}, QStringLiteral("PulseAudio: no answer within %1 ms").arg(timeoutMs)};
    }
    return state.result;
}
