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

} // namespace HostileMedia
