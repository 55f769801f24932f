#include "tests/player/HostileMedia.h"

#include "tests/common/TestHelpers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <vector>

namespace {

// Emulation prevention: a 3 follows every two zero bytes inside a NAL unit.
QByteArray unescape(const QByteArray &escaped)
{
    QByteArray raw;
    int zeros = 0;
    for (char c : escaped) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        raw.append(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return raw;
}

QByteArray escape(const QByteArray &raw)
{
    QByteArray escaped;
    int zeros = 0;
    for (char c : raw) {
        if (zeros >= 2 && uint8_t(c) <= 3) {
            escaped.append(char(3));
            zeros = 0;
        }
        escaped.append(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return escaped;
}

class BitReader
{
public:
    explicit BitReader(const QByteArray &bytes) : m_bytes(bytes) { }
    bool atEnd() const { return m_pos >= size_t(m_bytes.size()) * 8; }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const int bit = atEnd() ? 0 : (uint8_t(m_bytes[int(m_pos / 8)]) >> (7 - m_pos % 8)) & 1;
            v = (v << 1) | uint32_t(bit);
            ++m_pos;
        }
        return v;
    }
    // Exp-Golomb, unsigned.
    uint32_t ue()
    {
        int zeros = 0;
        while (!atEnd() && bits(1) == 0)
            ++zeros;
        return (1u << zeros) - 1 + bits(zeros);
    }

private:
    QByteArray m_bytes;
    size_t m_pos = 0;
};

class BitWriter
{
public:
    void bits(int n, uint32_t v)
    {
        for (int i = n - 1; i >= 0; --i)
            m_bits.push_back((v >> i) & 1);
    }
    void ue(uint32_t v)
    {
        const uint32_t coded = v + 1;
        int length = 0;
        while ((coded >> length) > 1)
            ++length;
        bits(length, 0);
        bits(length + 1, coded);
    }
    QByteArray bytes() const
    {
        QByteArray out((int(m_bits.size()) + 7) / 8, 0);
        for (size_t i = 0; i < m_bits.size(); ++i)
            if (m_bits[i])
                out[int(i / 8)] = char(uint8_t(out[int(i / 8)]) | (0x80 >> (i % 8)));
        return out;
    }

private:
    std::vector<int> m_bits;
};

// The sequence parameter set's payload (after the NAL header byte) with
// another picture size; empty for a profile other than Baseline.
QByteArray resizedSps(const QByteArray &payload, int width, int height)
{
    const QByteArray raw = unescape(payload);
    BitReader in(raw);
    BitWriter out;
    const uint32_t profile = in.bits(8);
    if (profile != 66)
        return {};
    out.bits(8, profile);
    out.bits(8, in.bits(8));  // constraint flags
    out.bits(8, in.bits(8));  // level
    out.ue(in.ue());          // parameter set id
    out.ue(in.ue());          // log2 of the largest frame number, - 4
    const uint32_t pocType = in.ue();
    out.ue(pocType);
    if (pocType == 0)
        out.ue(in.ue());
    else if (pocType == 1)
        return {};
    out.ue(in.ue());          // reference frames
    out.bits(1, in.bits(1));  // gaps in frame numbers
    in.ue();
    in.ue();
    out.ue(uint32_t(width / 16 - 1));   // width in macroblocks, - 1
    out.ue(uint32_t(height / 16 - 1));  // height in map units, - 1
    // The rest as it was, up to and with the stop bit; the trailing zero
    // bits follow from the writer's padding.
    int lastOne = -1;
    std::vector<int> rest;
    while (!in.atEnd()) {
        rest.push_back(int(in.bits(1)));
        if (rest.back())
            lastOne = int(rest.size()) - 1;
    }
    for (int i = 0; i <= lastOne; ++i)
        out.bits(1, uint32_t(rest[size_t(i)]));
    return escape(out.bytes());
}

} // namespace

namespace HostileMedia {

bool rewriteH264PictureSize(const QString &source, const QString &target, int width, int height)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stream = in.readAll();
    // NAL units start after 00 00 01 (the start code's leading zeros of a
    // four-byte one stay with the unit before, as they are copied as is).
    std::vector<int> starts;
    for (int i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    QByteArray result = stream.left(starts.empty() ? stream.size() : starts.front());
    int rewritten = 0;
    for (size_t n = 0; n < starts.size(); ++n) {
        const int begin = starts[n];
        const int end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        QByteArray unit = stream.mid(begin, end - begin);
        // A four-byte start code's extra zero ends the unit before it.
        int trailingZeros = 0;
        while (trailingZeros < unit.size() && unit.at(unit.size() - 1 - trailingZeros) == 0)
            ++trailingZeros;
        if (!unit.isEmpty() && (uint8_t(unit[0]) & 0x1f) == 7) {
            const QByteArray payload = resizedSps(unit.mid(1, unit.size() - 1 - trailingZeros), width, height);
            if (payload.isEmpty())
                return false;
            unit = unit.left(1) + payload + QByteArray(trailingZeros, 0);
            ++rewritten;
        }
        result += unit;
        if (n + 1 < starts.size())
            result += QByteArray("\x00\x00\x01", 3);
    }
    QFile out(target);
    return rewritten > 0 && out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(result) == result.size();
}

QString h264DeclaringSize(const QString &dir, const QSize &declared)
{
    const QString small = QDir(dir).filePath(QStringLiteral("honest-64x64.h264"));
    if (!QFile::exists(small)
        && !TestHelpers::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-f",
                                    "h264", small}))
        return {};
    const QString hostile =
        QDir(dir).filePath(QStringLiteral("declared-%1x%2.h264").arg(declared.width()).arg(declared.height()));
    return rewriteH264PictureSize(small, hostile, declared.width(), declared.height()) ? hostile : QString();
}

namespace {

// NAL units of an Annex B stream, without their start codes.
QList<QByteArray> nalUnits(const QByteArray &stream)
{
    QList<QByteArray> units;
    int start = -1;
    for (int i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start >= 0)
                units.append(stream.mid(start, i - start));
            start = i + 3;
            i += 2;
        }
    }
    if (start >= 0)
        units.append(stream.mid(start));
    // A four-byte start code's extra zero belongs to no unit.
    for (QByteArray &unit : units) {
        while (unit.endsWith('\0'))
            unit.chop(1);
    }
    return units;
}

QByteArray firstOfType(const QList<QByteArray> &units, int type)
{
    for (const QByteArray &unit : units) {
        if (!unit.isEmpty() && (uint8_t(unit[0]) & 0x1f) == type)
            return unit;
    }
    return {};
}

QByteArray be(uint32_t value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

// One video tag and the size of it that follows it.
QByteArray videoTag(const QByteArray &body, uint32_t ms)
{
    QByteArray tag = QByteArray(1, char(9)) + be(uint32_t(body.size()), 3) + be(ms & 0xffffff, 3)
        + QByteArray(1, char(ms >> 24)) + be(0, 3) + body;
    return tag + be(uint32_t(tag.size()), 4);
}

// The start of an FLV file with video only, and the size of no tag before
// the first.
QByteArray flvHeader()
{
    return QByteArray("FLV\x01\x01\x00\x00\x00\x09", 9) + be(0, 4);
}

// The H.264 codec header tag's body: an avcC record (version, profile,
// compatibility, level, 4-byte lengths) with one SPS and one PPS.
QByteArray avcCodecHeader(const QByteArray &sps, const QByteArray &pps)
{
    return QByteArray("\x17\x00\x00\x00\x00", 5) + QByteArray(1, char(1)) + sps.mid(1, 3)
        + QByteArray("\xff\xe1", 2) + be(uint32_t(sps.size()), 2) + sps + QByteArray(1, char(1))
        + be(uint32_t(pps.size()), 2) + pps;
}

// The start of an H.264 frame tag's body: key or inter frame, NAL units.
QByteArray frameHeader(bool key)
{
    return QByteArray(key ? "\x17\x01\x00\x00\x00" : "\x27\x01\x00\x00\x00", 5);
}

// A NAL unit behind its 4-byte length, as the codec header says.
QByteArray lengthPrefixed(const QByteArray &nal)
{
    return be(uint32_t(nal.size()), 4) + nal;
}

// Writes bytes as dir/name: its path, or an empty string on failure.
QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(dir).filePath(name);
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size() ? path : QString();
}

} // namespace

QString flvDeclaringSizeInAFrame(const QString &dir, const QSize &declared)
{
    const QString hostile = h264DeclaringSize(dir, declared);
    QFile honestFile(QDir(dir).filePath(QStringLiteral("honest-64x64.h264")));
    QFile hostileFile(hostile);
    if (hostile.isEmpty() || !honestFile.open(QIODevice::ReadOnly) || !hostileFile.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> honest = nalUnits(honestFile.readAll());
    const QByteArray sps = firstOfType(honest, 7), pps = firstOfType(honest, 8), idr = firstOfType(honest, 5);
    const QByteArray hugeSps = firstOfType(nalUnits(hostileFile.readAll()), 7);
    if (sps.size() < 4 || pps.isEmpty() || idr.isEmpty() || hugeSps.isEmpty())
        return {};
    QByteArray flv = flvHeader();
    flv += videoTag(avcCodecHeader(sps, pps), 0);
    flv += videoTag(frameHeader(true) + lengthPrefixed(idr), 0);
    flv += videoTag(frameHeader(true) + lengthPrefixed(hugeSps) + lengthPrefixed(pps) + lengthPrefixed(idr), 40);
    return writeFile(dir, QStringLiteral("in-frame-%1x%2.flv").arg(declared.width()).arg(declared.height()), flv);
}

QString flvOfStartCodeFrames(const QString &dir, const QSize &declared)
{
    const QString hostile = h264DeclaringSize(dir, declared);
    QFile hostileFile(hostile);
    if (hostile.isEmpty() || !hostileFile.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> units = nalUnits(hostileFile.readAll());
    const QByteArray startCode("\x00\x00\x00\x01", 4);
    QByteArray flv = flvHeader();
    QByteArray pending;  // parameter sets and SEI, sent with the next picture
    int frame = 0;
    for (const QByteArray &nal : units) {
        const int type = uint8_t(nal.at(0)) & 0x1f;
        pending += startCode + nal;
        if (type != 1 && type != 5)
            continue;
        flv += videoTag(frameHeader(type == 5) + pending, uint32_t(frame++) * 40);
        pending.clear();
    }
    if (frame == 0)
        return {};
    return writeFile(dir, QStringLiteral("start-codes-%1x%2.flv").arg(declared.width()).arg(declared.height()), flv);
}

QString flvWithFalseStartCode(const QString &dir, quint32 sliceLength, int seconds)
{
    const QString honestPath = QDir(dir).filePath(QStringLiteral("honest-64x64-%1s.h264").arg(seconds));
    if (!QFile::exists(honestPath)
        && !TestHelpers::runFfmpeg({"-f", "lavfi", "-i",
                                    QStringLiteral("testsrc2=size=64x64:rate=25:duration=%1").arg(seconds), "-c:v",
                                    "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-g", "25",
                                    "-pix_fmt", "yuv420p", "-f", "h264", honestPath}))
        return {};
    const QString hostile = h264DeclaringSize(dir, QSize(16000, 16000));
    QFile honestFile(honestPath);
    QFile hostileFile(hostile);
    if (hostile.isEmpty() || !honestFile.open(QIODevice::ReadOnly) || !hostileFile.open(QIODevice::ReadOnly)
        || sliceLength < 256 || sliceLength > 511)
        return {};
    const QList<QByteArray> units = nalUnits(honestFile.readAll());
    const QByteArray sps = firstOfType(units, 7), pps = firstOfType(units, 8);
    const QByteArray hugeSps = firstOfType(nalUnits(hostileFile.readAll()), 7);
    if (sps.size() < 4 || pps.isEmpty() || hugeSps.size() < 5)
        return {};
    // A non-reference slice (NAL header 0x01); read from the last byte of
    // its length prefix on, its bytes are the huge parameter set's fields.
    QByteArray falseSlice = QByteArray(1, char(0x01)) + hugeSps.mid(2);
    if (falseSlice.size() > int(sliceLength))
        return {};
    falseSlice += QByteArray(int(sliceLength) - falseSlice.size(), char(0x5a));

    QByteArray flv = flvHeader();
    flv += videoTag(avcCodecHeader(sps, pps), 0);
    int frame = 0;
    for (const QByteArray &nal : units) {
        const int type = uint8_t(nal.at(0)) & 0x1f;
        if (type != 1 && type != 5)
            continue;
        const uint32_t ms = uint32_t(frame) * 40;
        flv += videoTag(frameHeader(type == 5) + lengthPrefixed(nal), ms);
        if (frame == 50)
            flv += videoTag(frameHeader(false) + lengthPrefixed(falseSlice), ms + 20);
        ++frame;
    }
    if (frame <= 50)
        return {};
    return writeFile(dir, QStringLiteral("false-start-code-%1-%2s.flv").arg(sliceLength, 0, 16).arg(seconds), flv);
}

} // namespace HostileMedia
