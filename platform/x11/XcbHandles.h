#pragma once

// Owning pointers for the XCB handles of the desktop-capture layer. Replies,
// errors and events are malloc'ed by XCB and released with free().

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

namespace platform::x11 {

struct XcbFree {
    void operator()(void *p) const { std::free(p); }
};
struct XcbDisconnect {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};

template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;
using XcbError = std::unique_ptr<xcb_generic_error_t, XcbFree>;
using XcbEvent = std::unique_ptr<xcb_generic_event_t, XcbFree>;
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Waits for the reply of `cookie` with `replyFn` (an xcb_*_reply function);
// an X error is handed back in `error` instead of reaching the event queue.
template <class ReplyFn, class Cookie>
auto xcbReply(xcb_connection_t *c, ReplyFn replyFn, Cookie cookie, XcbError *error = nullptr)
{
    xcb_generic_error_t *raw = nullptr;
    auto *reply = replyFn(c, cookie, &raw);
    XcbError owned(raw);
    if (error)
        *error = std::move(owned);
    return XcbReply<std::remove_pointer_t<decltype(reply)>>(reply);
}

} // namespace platform::x11
