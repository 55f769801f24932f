/*
 * Feeds FIFOs and devices to FFmpeg through a custom AVIOContext whose read callback polls in
 * short slices. A caller asks applies() first, then open(), and hands context() to FFmpeg; the
 * object must outlive that use, because the context holds a raw pointer to it and the descriptor
 * closes with it. Plain files take the other way, through read_regular_file_head, which reads with
 * stdio.
 */
#include "player/NonBlockingFileInput.h"

#include "player/VideoState.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kContextBufferSize = 32768;
// How long one wait for bytes lasts before the interrupt is asked again.
constexpr int kPollMs = 50;

} // namespace

size_t read_regular_file_head(const char *url, void *buf, size_t size)
{
    const char *path = local_file_path(url);
    struct stat st {};
    // Checked before fopen, which would block on a FIFO without a writer.
    if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return 0;
    const size_t n = std::fread(buf, 1, size, file);
    std::fclose(file);
    return n;
}

bool NonBlockingFileInput::applies(const char *url)
{
    const char *path = local_file_path(url);
    struct stat st {};
    // stat follows symbolic links, so a link to a FIFO counts as one. A missing path gives false.
    return path && *path && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::unique_ptr<NonBlockingFileInput> NonBlockingFileInput::open(const char *url, const AVIOInterruptCB *interrupt,
                                                                 int *error)
{
    const char *path = local_file_path(url);
    if (!path) {
        *error = AVERROR(EINVAL);
        return nullptr;
    }
    std::unique_ptr<NonBlockingFileInput> input(new NonBlockingFileInput);
    // Without a callback, a read waits until data, the end or an error comes.
    if (interrupt)
        input->m_interrupt = *interrupt;
    // Non-blocking: a FIFO without a writer opens at once (and its reads
    // then wait in poll until one comes).
    input->m_fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (input->m_fd < 0) {
        *error = AVERROR(errno);
        return nullptr;
    }
    auto *buffer = static_cast<unsigned char *>(av_malloc(kContextBufferSize));
    input->m_context = buffer ? avio_alloc_context(buffer, kContextBufferSize, 0, input.get(),
                                                   &NonBlockingFileInput::readPacket, nullptr, nullptr)
                              : nullptr;
    if (!input->m_context) {
        // Without a context nobody else owns the buffer; av_free accepts null. The descriptor is
        // closed by input's destructor.
        av_free(buffer);
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    input->m_context->seekable = 0;
    return input;
}

NonBlockingFileInput::~NonBlockingFileInput()
{
    if (m_context) {
        // Freed through the context, since FFmpeg may have replaced the buffer and
        // avio_context_free does not release it.
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

int NonBlockingFileInput::readPacket(void *opaque, uint8_t *buf, int size)
{
    return static_cast<NonBlockingFileInput *>(opaque)->read(buf, size);
}

int NonBlockingFileInput::read(uint8_t *buf, int size)
{
    for (;;) {
        // Asked before each poll, so a stop takes effect within about 50 ms even when no bytes
        // arrive.
        if (m_interrupt.callback && m_interrupt.callback(m_interrupt.opaque))
            return AVERROR_EXIT;
        // Read only once poll tells: before a FIFO's first writer comes, a
        // read would report its end.
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return AVERROR(errno);
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(m_fd, buf, size_t(size));
        if (n > 0)
            return int(n);
        // poll also reports a hang-up: zero bytes here means the writers have closed and the data
        // is used up.
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EAGAIN && errno != EINTR)
            return AVERROR(errno);
    }
}
