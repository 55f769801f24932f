#pragma once

#include "framework/FFmpegCompat.h"
#include "framework/FFmpegDeleters.h"
#include "framework/codec/CodecParams.h"
#include "framework/codec/CodecStatistics.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace av::codec {

enum class CodecState : int {
    Initial = 0,
    Ready = 1,
    Encoding = 2,
    Flushing = 3,
    Closed = 4,
    Error = 5,
};

enum class CodecRole : int {
    Encoder = 0,
    Decoder = 1,
};

class CodecStateGuard;

// Owns the FFmpeg codec context and carries the codec state machine,
// statistics and error reporting shared by the encoders.
//
// Locks: stateLock_ guards the state (written exclusively), statsMutex_ the
// statistics; the two are never held together. A derived encoder serialises
// its FFmpeg calls on its own mutex, taken before either of them.
class AbstractCodec {
public:
    using ErrorCallback = std::function<void(int, const std::string&)>;

    AbstractCodec(int mediaType, CodecRole role);
    virtual ~AbstractCodec();

    AbstractCodec(const AbstractCodec&) = delete;
    AbstractCodec& operator=(const AbstractCodec&) = delete;

    virtual int open(const CodecParams& params) = 0;
    virtual void close() = 0;
    virtual int flush() = 0;
    virtual int reset();
    virtual bool validateParams(const CodecParams& params) = 0;

    CodecState state() const;
    CodecStatistics getStatistics() const;
    int mediaType() const { return mediaType_; }
    CodecRole role() const { return role_; }

    // Called with (code, text) by reportError, on the reporting thread while
    // the encoder's mutex is held: must not call back into this codec.
    ErrorCallback errorCallback;

protected:
    void setState(CodecState newState);
    void reportError(int code, const std::string& message);
    void updateStatistics(bool success, double durationMs, uint64_t bytes);
    // Keeps the head of the parameters that passed validation.
    void setParams(const CodecParams& params);
    const CodecParams& params() const { return params_; }

    const int mediaType_;
    const CodecRole role_;

    // Owned context, set by open and freed by close (or the destructor's
    // forced close). codec_ points into FFmpeg's static tables.
    AVCodecContextPtr codecContext_;
    compat::CodecPtr codec_ = nullptr;

private:
    friend class CodecStateGuard;
    void forceClose();

    CodecState state_ = CodecState::Initial; // guarded by stateLock_
    CodecParams params_;
    CodecStatistics stats_; // guarded by statsMutex_

    mutable std::shared_mutex stateLock_;
    mutable std::mutex statsMutex_;
    std::mutex codecMutex_; // taken only by the destructor's forced close
};

} // namespace av::codec
