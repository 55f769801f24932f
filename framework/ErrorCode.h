#pragma once

#include <cstdint>
#include <string>

namespace av {

// Result vocabulary of the framework and the recorders. The numbers travel as
// plain int results and are compared and logged by callers: never renumber.
enum ErrorCode : int32_t {
    Success = 0,
    InvalidParameter = 1,
    InvalidPath = 2,
    CodecNotFound = 3,
    CodecOpenFailed = 4,
    EncodeFailed = 5,
    DecodeFailed = 6,
    OutOfMemory = 7,
    FileOpenFailed = 8,
    FileExists = 9,
    FileOperationFailed = 10,
    InvalidState = 11,
    NotStarted = 12,
    NotPaused = 13,
    AlreadyInitialized = 14,
    NotInitialized = 15,
    AlreadyStarted = 16,
    AlreadyPaused = 17,
    ConversionFailed = 18,
    UnsupportedFormat = 19,
    UnsupportedOperation = 20,
    HardwareError = 21,
    DeviceNotFound = 22,
    StreamNotFound = 23,
    StreamExists = 24,
    StreamCreateFailed = 25,
    EndOfStream = 26,
    ThreadError = 27,
    QueueFull = 28,
    SyncError = 29,
    AlreadyExists = 30,
    NotFound = 31,
    Timeout = 32,
    CopyFailed = 33,
    ProcessingError = 34,
    InitializationFailed = 35,
    OperationFailed = 36,
    Unknown = 37,
};

// Text of a result code; unknown values give "未知错误码: <value>". Never logs.
std::string errorCodeToString(int code);

// Folds an FFmpeg return value into an ErrorCode; zero and positive values are success.
ErrorCode ffmpegErrorToErrorCode(int ffmpegError);

} // namespace av
