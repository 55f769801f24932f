#pragma once

#include <QSize>
#include <QString>

// Hostile media for the player's tests, made from small honest media.
namespace HostileMedia {

// Copies an H.264 Annex B stream of the Baseline profile (as the ffmpeg
// command line writes with "-profile:v baseline -f h264"), rewriting the
// picture size that its sequence parameter sets declare to width x height
// (multiples of 16). The pictures themselves stay as small as they were, so
// the file stays small while a decoder that believes its header allocates
// width x height pictures. False when the source cannot be read or holds
// no such parameter set.
bool rewriteH264PictureSize(const QString &source, const QString &target, int width, int height);

// A second of 64x64 H.264 (Annex B, a few kB) made by the ffmpeg command
// line in dir, whose header declares pictures of the given size; its path,
// or an empty string on failure.
QString h264DeclaringSize(const QString &dir, const QSize &declared);

// An FLV (video only) whose codec header and first key frame are an
// honest 64x64 H.264 stream, followed by a key frame that carries, among
// its own NAL units, a sequence parameter set declaring pictures of the
// given size. Its path, or an empty string on failure.
QString flvDeclaringSizeInAFrame(const QString &dir, const QSize &declared);

// An FLV (video only) without a codec header whose H.264 frames are Annex B
// (start codes), as a decoder without a codec header takes them; its first
// key frame carries a sequence parameter set declaring pictures of the given
// size. Its path, or an empty string on failure.
QString flvOfStartCodeFrames(const QString &dir, const QSize &declared);

// An honest FLV (64x64 H.264, 25 fps, a key frame a second, video only) of
// the given length, with one extra frame at 2 s: a non-reference slice whose
// four-byte length prefix is `sliceLength` (0x1A7, say, reads 00 00 01 A7,
// a start code and a parameter set's header) and whose bytes from there on
// read as a sequence parameter set declaring 16000x16000 pictures. The
// slice is no parameter set: the codec header says the units are length
// prefixed. `sliceLength` is 256 to 511. Its path, or an empty string.
QString flvWithFalseStartCode(const QString &dir, quint32 sliceLength, int seconds);

} // namespace HostileMedia
