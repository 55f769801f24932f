#pragma once

#include <stdexcept>
#include <string>

namespace avrecorder::video {

// An error raised by the session-capture code (host set-up, App, capture
// session), with the code it carries: an X error or connection error code,
// or Closed for a call on a closed session.
class WgcError : public std::runtime_error {
public:
    static constexpr long Closed = 0x80000013L;

    WgcError(const std::string &what, long code) : std::runtime_error(what), m_code(code) { }
    long code() const { return m_code; }

private:
    long m_code;
};

} // namespace avrecorder::video
