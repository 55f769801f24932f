#pragma once

// The presenter code's low-level log lines on standard output:
//   "[<source>, line:<n>, func:<function>] <message>"
// <source> is the reporting file's tag (its path without extension, such as
// "AvRecorder/basic/frame"), <function> the printed function name the caller
// gives. The message is printf-formatted.
//
//   static constexpr const char *kSource = "AvRecorder/basic/frame";
//   AVR_PRINT(kSource, "Frame<0>::Alloc", "av_frame_get_buffer failed");

namespace avrecorder {

#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
void debugPrint(const char *source, int line, const char *function, const char *format, ...);

} // namespace avrecorder

#define AVR_PRINT(source, function, ...) ::avrecorder::debugPrint((source), __LINE__, (function), __VA_ARGS__)
