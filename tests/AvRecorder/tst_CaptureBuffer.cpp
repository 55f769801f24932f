#include "AvRecorder/capturer/audio/CaptureBuffer.h"

#include <QtTest>

#include <cstring>

class tst_CaptureBuffer : public QObject {
    Q_OBJECT
private slots:
    void boundedWhenNobodyReads_data();
    void boundedWhenNobodyReads();
    void readTakesWholeBlocksOnly();
};

namespace {
// Block k holds k in its first four bytes, so order and alignment show.
void fillBlock(uint8_t *block, int blockAlign, uint32_t k)
{
    std::memset(block, 0, size_t(blockAlign));
    std::memcpy(block, &k, std::min<size_t>(4, size_t(blockAlign)));
}
// The index as far as a block holds it (two bytes for 16-bit mono).
uint32_t blockIndex(const uint8_t *block, int blockAlign)
{
    uint32_t k = 0;
    std::memcpy(&k, block, std::min<size_t>(4, size_t(blockAlign)));
    return k;
}
uint32_t truncated(uint32_t k, int blockAlign)
{
    return blockAlign >= 4 ? k : k & ((1u << (8 * blockAlign)) - 1);
}
} // namespace

void tst_CaptureBuffer::boundedWhenNobodyReads_data()
{
    QTest::addColumn<int>("blockAlign");
    QTest::addColumn<int>("packetBytes");
    QTest::newRow("10 ms packets, 16-bit mono") << 2 << 960;
    QTest::newRow("10 ms packets, 16-bit 3 channels") << 6 << 2880;
    QTest::newRow("packets over half the bound") << 4 << 700000;
    QTest::newRow("packets over the bound") << 4 << 1500000;
}

void tst_CaptureBuffer::boundedWhenNobodyReads()
{
    QFETCH(int, blockAlign);
    QFETCH(int, packetBytes);
    CaptureBuffer buffer;
    buffer.SetBlockAlign(blockAlign);
    std::vector<uint8_t> packet(static_cast<size_t>(packetBytes));
    const int blocksPerPacket = packetBytes / blockAlign;
    uint32_t next = 0;
    // Three times the bound goes in, nothing comes out.
    while (size_t(next) * size_t(blockAlign) < 3 * CaptureBuffer::Capacity) {
        for (int b = 0; b < blocksPerPacket; ++b)
            fillBlock(packet.data() + b * blockAlign, blockAlign, next++);
        buffer.Append(packet.data(), packet.size());
        QVERIFY(buffer.Size() <= CaptureBuffer::Capacity);
    }
    QVERIFY(buffer.Size() > 0);
    // What is left are the newest blocks, whole, in order, up to the last.
    std::vector<uint8_t> out(2 * CaptureBuffer::Capacity);
    const int n = buffer.Read(out.data(), int(out.size()));
    QCOMPARE(size_t(n), size_t(n / blockAlign) * size_t(blockAlign));
    QVERIFY(n > 0);
    const int blocks = n / blockAlign;
    for (int b = 0; b < blocks; ++b)
        QCOMPARE(blockIndex(out.data() + b * blockAlign, blockAlign),
                 truncated(next - uint32_t(blocks) + uint32_t(b), blockAlign));
    QCOMPARE(buffer.Size(), size_t(0));
}

void tst_CaptureBuffer::readTakesWholeBlocksOnly()
{
    CaptureBuffer buffer;
    uint8_t out[64] = {};
    const uint8_t in[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    buffer.Append(in, sizeof in);
    QCOMPARE(buffer.Read(out, 64), 0);  // no block size yet
    buffer.SetBlockAlign(6);
    buffer.Append(in, sizeof in);
    QCOMPARE(buffer.Read(out, 5), 0);
    QCOMPARE(buffer.Read(out, 64), 6);
    QCOMPARE(out[5], uint8_t(6));
    QCOMPARE(buffer.Read(out, 64), 0);  // four bytes of a block wait for the rest
    buffer.Append(nullptr, 2);           // a gap of silence completes it
    QCOMPARE(buffer.Read(out, 64), 6);
    QCOMPARE(out[0], uint8_t(7));
    QCOMPARE(out[4], uint8_t(0));
}

QTEST_APPLESS_MAIN(tst_CaptureBuffer)
#include "tst_CaptureBuffer.moc"
