/*
 * Looks up windows and screen facts over one lazily opened XCB connection. The queries that need
 * the server call connect() first and return an empty or zero result when it fails. connect() also
 * records the root window, the screen size and the atoms that title() reads, so these belong to
 * the current connection. findByTitle() walks the window tree from that root, comparing titles,
 * and drops a broken connection so that a later call opens a new one.
 */
#include "platform/X11WindowFinder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

namespace platform {

namespace {

// XCB hands replies out as malloc'ed blocks.
struct ReplyDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, ReplyDeleter>;

// A desktop has a few hundred windows; a bound keeps a hostile or broken
// tree from making the walk unbounded.
constexpr size_t kMaxWindowsVisited = 20000;
// Titles longer than this are not looked at (in 32-bit units).
constexpr uint32_t kMaxTitleUnits = 4096;

} // namespace

std::unique_ptr<WindowFinder> WindowFinder::create()
{
    return std::make_unique<X11WindowFinder>();
}

X11WindowFinder::X11WindowFinder(std::string display)
    : display_(std::move(display))
{
    if (display_.empty()) {
        // With DISPLAY unset the name stays empty, and connect() then refuses without contacting a
        // server.
        const char* env = std::getenv("DISPLAY");
        display_ = env ? env : "";
    }
}

X11WindowFinder::~X11WindowFinder() = default;

std::string X11WindowFinder::displayName() const
{
    return display_;
}

// Does nothing when a connection is already held. After a failure connection_ stays empty, so the
// next query tries again.
bool X11WindowFinder::connect()
{
    if (connection_)
        return true;
    if (display_.empty())
        return false;
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(display_.c_str(), &screenNumber));
    // xcb_connect() reports failure through the error state of the object it returns, which still
    // has to be released; the local owner does that on the early returns.
    if (!connection || xcb_connection_has_error(connection.get()))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps to the screen the display name selects: ":0.1" gives screenNumber 1, hence one step.
    // Running out of screens leaves rem at 0, which fails the connect.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return false;
    root_ = screens.data->root;
    screen_ = {screens.data->width_in_pixels, screens.data->height_in_pixels};
    // Must come before the atom() calls, which send their requests through connection_.
    connection_ = std::move(connection);
    netWmName_ = atom("_NET_WM_NAME");
    utf8String_ = atom("UTF8_STRING");
    return true;
}

xcb_atom_t X11WindowFinder::atom(const char* name)
{
    // The argument 1 asks for existing atoms only, so a name no client has interned yields
    // XCB_ATOM_NONE, and title() skips that property.
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection_.get(), 1, static_cast<uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_.get(), cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string X11WindowFinder::title(xcb_window_t window)
{
    const auto read = [&](xcb_atom_t property, xcb_atom_t type) -> std::pair<bool, std::string> {
        // The first member tells "property present" apart from "text is empty": a present but
        // empty _NET_WM_NAME still wins over WM_NAME.
        if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
            return {false, {}};
        xcb_get_property_cookie_t cookie =
            xcb_get_property(connection_.get(), 0, window, property, type, 0, kMaxTitleUnits);
        // The length limit counts 32-bit units, so at most 4096 * 4 = 16384 bytes of a title
        // arrive.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_.get(), cookie, nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
            return {false, {}};
        const int length = xcb_get_property_value_length(reply.get());
        const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return {true, std::string(value, static_cast<size_t>(length > 0 ? length : 0))};
    };
    auto named = read(netWmName_, utf8String_);
    if (named.first)
        return named.second;
    return read(XCB_ATOM_WM_NAME, XCB_ATOM_STRING).second;
}

uint64_t X11WindowFinder::findByTitle(const std::string& wanted)
{
    // An untitled window reads as an empty string, so an empty search text would match the first
    // of those.
    if (wanted.empty() || !connect())
        return 0;
    // Breadth first from the root: top-level windows come before the
    // children a reparenting window manager puts them in.
    std::deque<xcb_window_t> pending{root_};
    size_t visited = 0;
    xcb_window_t unmappedMatch = 0;
    while (!pending.empty() && visited < kMaxWindowsVisited) {
        const xcb_window_t window = pending.front();
        pending.pop_front();
        ++visited;
        // The root is walked for its children but is never itself a result.
        if (window != root_ && title(window) == wanted) {
            Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                return window;
            // Keeps the first unmapped match in walk order while the search for a viewable one
            // goes on.
            if (!unmappedMatch)
                unmappedMatch = window;
        }
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_.get(), xcb_query_tree(connection_.get(), window), nullptr));
        if (!tree)
            continue; // the window went away while we walked
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        pending.insert(pending.end(), children, children + count);
    }
    if (xcb_connection_has_error(connection_.get()))
        connection_.reset(); // reconnect on the next call
    return unmappedMatch;
}

WindowFinder::Size X11WindowFinder::screenSize()
{
    return connect() ? screen_ : Size();
}

WindowFinder::Size X11WindowFinder::windowSize(uint64_t window)
{
    // X window ids have 32 bits; a larger value would be cut by the cast below and could name
    // another window.
    if (window == 0 || window > UINT32_MAX || !connect())
        return {};
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
        connection_.get(), xcb_get_geometry(connection_.get(), static_cast<xcb_window_t>(window)), nullptr));
    if (!geometry)
        return {};
    return {geometry->width, geometry->height};
}

bool X11WindowFinder::hasSharedMemory()
{
    if (!connect())
        return false;
    static const char kName[] = "MIT-SHM";
    Reply<xcb_query_extension_reply_t> extension(xcb_query_extension_reply(
        connection_.get(), xcb_query_extension(connection_.get(), sizeof kName - 1, kName), nullptr));
    return extension && extension->present;
}

} // namespace platform
