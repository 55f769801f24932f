/*
 * Checks AudioEncoder from parameter validation to playable files. Frames of varying size, format
 * and rate go into encode(), which converts them where needed, gathers samples in a fifo and hands
 * out packets cut to the codec's frame size; a null frame or drainPackets() brings out the rest.
 * The tests follow that path through its states, including a close from another thread. The last
 * test sends the packets through FileMuxer and measures the decoded tone.
 */
#include "framework/codec/AudioEncoder.h"
#include "framework/muxer/FileMuxer.h"
#include "framework/muxer/MuxerFormat.h"

#include "framework/ErrorCode.h"
#include "framework/LogCapture.h"
#include "framework/MediaCheck.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace av::codec;
using av::AVFramePtr;

// Needed for the AVSampleFormat columns in the test tables, which travel through QVariant.
Q_DECLARE_METATYPE(AVSampleFormat)

namespace {

// Sets the channel count and the layout together so that they agree. Codec name, bit rate and
// sample format stay at the defaults.
AudioEncoderParams aacParams(int rate = 44100, int channels = 2)
{
    AudioEncoderParams p;
    p.sampleRate = rate;
    p.channels = channels;
    av_channel_layout_default(&p.channelLayout, channels);
    return p;
}

} // namespace

class tst_AudioEncoder : public QObject {
    Q_OBJECT

private slots:
    // The field number selects the case in validateParams that spoils exactly one parameter, so
    // the expected message has a single possible cause.
    void validateParams_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("media type") << 0 << "参数媒体类型不是音频";
        QTest::newRow("rate") << 1 << "采样率无效";
        QTest::newRow("channels") << 2 << "声道数无效";
        QTest::newRow("bit rate") << 3 << "比特率无效";
        QTest::newRow("name") << 4 << "编码器名称为空";
    }
    // Starts from parameters that would open, breaks one of them and expects open() to refuse with
    // InvalidParameter and to log the reason.
    void validateParams()
    {
        QFETCH(int, field);
        QFETCH(QString, message);
        AudioEncoderParams p = aacParams();
        switch (field) {
        case 0: p.mediaType = 2; break;
        case 1: p.sampleRate = 0; break;
        case 2: p.channels = 0; break;
        case 3: p.bitRate = 0; break;
        case 4: p.codecName.clear(); break;
        }
        LogCapture log;
        AudioEncoder encoder;
        QCOMPARE(encoder.open(p), int(av::InvalidParameter));
        QVERIFY(log.contains(message.toStdString()));
    }

    void openChoosesListedFormat()
    {
        LogCapture log;
        AudioEncoder encoder;
        AudioEncoderParams p = aacParams();
        // The aac encoder takes planar float. A packed s16 request is therefore replaced by the
        // listed format instead of failing the open.
        p.sampleFormat = AV_SAMPLE_FMT_S16;
        QCOMPARE(encoder.open(p), 0);
        QCOMPARE(encoder.codecParameters()->format, int(AV_SAMPLE_FMT_FLTP));
        // One AAC frame holds 1024 samples per channel; the fifo cuts its input to this size.
        QCOMPARE(encoder.frameSize(), 1024);
        QVERIFY(log.contains("音频编码器已打开: aac (44100Hz, 2ch, 128kbps)"));
        // Global header: the AAC configuration is there for the container.
        QVERIFY(encoder.codecParameters()->extradata_size > 0);

        // Opening an encoder that is already open succeeds: it is closed and set up again, with a
        // log line about it.
        QCOMPARE(encoder.open(p), 0);
        QVERIFY(log.contains("编码器已打开，先关闭再重新打开"));

        // A separate encoder that was never opened, so the Closed state at the end shows that the
        // failed open left nothing half set up.
        AudioEncoder unknown;
        p.codecName = "no_such_encoder";
        QCOMPARE(unknown.open(p), int(av::CodecNotFound));
        QVERIFY(log.contains("未找到编码器: no_such_encoder"));
        QCOMPARE(unknown.state(), CodecState::Closed);
    }

    // Frames of any size, packed or planar, are cut into encoder frames.
    void fifoCutsFrames_data()
    {
        QTest::addColumn<AVSampleFormat>("format");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("buffered");
        // Three times 441 gives 1323 samples; one frame of 1024 is cut off and 299 stay in the
        // fifo.
        QTest::newRow("three of 441, planar") << AV_SAMPLE_FMT_FLTP << QList<int>{441, 441, 441} << 299;
        QTest::newRow("three of 441, packed s16") << AV_SAMPLE_FMT_S16 << QList<int>{441, 441, 441} << 299;
        QTest::newRow("one of 2048") << AV_SAMPLE_FMT_FLTP << QList<int>{2048} << 0;
        QTest::newRow("exact 1024") << AV_SAMPLE_FMT_FLTP << QList<int>{1024} << 0;
        // Four frames leave in a single call: 5000 - 4096 = 904 samples remain.
        QTest::newRow("5000 packed float") << AV_SAMPLE_FMT_FLT << QList<int>{5000} << 5000 - 4 * 1024;
    }
    // Feeds the sizes of the row and compares what is left over, which shows how many full frames
    // were taken out of the fifo.
    void fifoCutsFrames()
    {
        QFETCH(AVSampleFormat, format);
        QFETCH(QList<int>, sizes);
        QFETCH(int, buffered);
        AudioEncoder encoder;
        QCOMPARE(encoder.open(aacParams()), 0);
        PacketVector packets;
        int64_t first = 0;
        for (int size : sizes) {
            QCOMPARE(encoder.encode(mediacheck::toneFrame(format, 44100, 2, size, first, 440.0), packets), 0);
            // Keeps the start position of the next frame, so the timestamps run on without gaps or
            // overlaps.
            first += size;
        }
        QCOMPARE(encoder.bufferedSamples(), buffered);
        QCOMPARE(encoder.state(), CodecState::Encoding);
        // Counts the frames handed in, not those cut for the codec: a single frame of 2048 samples
        // counts once although it fills two encoder frames.
        QCOMPARE(encoder.getStatistics().framesProcessed, uint64_t(sizes.size()));
    }

    // Walks through the end of a stream: refused before open, then fed, flushed by a null frame,
    // and closed to further input.
    void drainAndEndOfStream()
    {
        AudioEncoder encoder;
        PacketVector packets;
        QCOMPARE(encoder.drainPackets(packets), int(av::InvalidState));
        QCOMPARE(encoder.encode(nullptr, packets), int(av::InvalidState));
        QCOMPARE(encoder.open(aacParams()), 0);
        // Four times 700 is 2800 samples, which is two full frames and 752 samples that do not
        // fill a third. The flush has to deal with that remainder.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(encoder.encode(mediacheck::toneFrame(AV_SAMPLE_FMT_FLTP, 44100, 2, 700, i * 700, 440.0), packets), 0);
        // The packet list grows across calls, so the earlier size is needed to tell whether the
        // flush added anything.
        const size_t before = packets.size();
        QCOMPARE(encoder.encode(nullptr, packets), 0);
        QVERIFY(packets.size() > before);
        QCOMPARE(encoder.bufferedSamples(), 0);
        // The tail was encoded too: the packets cover every sample given.
        int64_t covered = 0;
        // Packet durations count samples here, so their sum can be compared with the 2800 given.
        // It may be larger, since the last frame need not be full of input.
        for (const auto& p : packets)
            covered += p->duration;
        QVERIFY2(covered >= 2800, qPrintable(QString::number(covered)));
        // The stream has ended: a new frame is refused, a drain is harmless.
        QCOMPARE(encoder.encode(mediacheck::toneFrame(AV_SAMPLE_FMT_FLTP, 44100, 2, 1024, 0, 440.0), packets),
                 int(av::EndOfStream));
        QCOMPARE(encoder.drainPackets(packets), 0);
        QCOMPARE(encoder.drainPackets(packets), 0);
    }

    // close on the controlling thread while another thread encodes: every
    // encode either works or is refused, and a closed encoder stays closed.
    void closeWhileEncoding()
    {
        AudioEncoder encoder;
        QCOMPARE(encoder.open(aacParams()), 0);
        std::atomic<bool> started{false};
        std::atomic<int> unexpected{0};
        // The input is 48 kHz s16 for a 44.1 kHz encoder, so close() also meets the conversion
        // step and not just the codec. Unexpected codes are counted here and checked on the test
        // thread after the join.
        std::thread worker([&] {
            for (int i = 0; i < 400; ++i) {
                PacketVector packets;
                const int r = encoder.encode(mediacheck::toneFrame(AV_SAMPLE_FMT_S16, 48000, 2, 480, i * 480, 440.0),
                                             packets);
                if (r != 0 && r != av::InvalidState)
                    ++unexpected;
                // Set after an encode has returned, so close() cannot run before the worker has
                // been through at least one call.
                started = true;
            }
        });
        while (!started)
            std::this_thread::yield();
        encoder.close();
        // The state is read after the join: if a late encode could reopen or change the encoder,
        // it would show here.
        worker.join();
        QCOMPARE(unexpected.load(), 0);
        QCOMPARE(encoder.state(), CodecState::Closed);
        PacketVector packets;
        QCOMPARE(encoder.encode(mediacheck::toneFrame(AV_SAMPLE_FMT_S16, 48000, 2, 480, 0, 440.0), packets),
                 int(av::InvalidState));
    }

    // Changes the sample count in the frame header while the buffer stays as allocated, so such a
    // frame has to be refused before its data is read.
    void invalidFrames()
    {
        AudioEncoder encoder;
        QCOMPARE(encoder.open(aacParams()), 0);
        LogCapture log;
        AVFramePtr frame = mediacheck::toneFrame(AV_SAMPLE_FMT_FLTP, 44100, 2, 1024, 0, 440.0);
        QVERIFY(AudioEncoder::validateFrame(frame.get()));
        // 40000000 samples times 2 channels times 4 bytes of float gives the 320000000 bytes in
        // the message.
        frame->nb_samples = 40000000; // 320 MB claimed
        QVERIFY(!AudioEncoder::validateFrame(frame.get()));
        QVERIFY(log.contains("帧数据大小不合理: 320000000 bytes"));
        PacketVector packets;
        QCOMPARE(encoder.encode(frame, packets), int(av::InvalidParameter));
        // A failed call returns to the state it found.
        QCOMPARE(encoder.state(), CodecState::Ready);
        // Zero samples have a message of their own, separate from the size limit above.
        frame->nb_samples = 0;
        QVERIFY(!AudioEncoder::validateFrame(frame.get()));
        QVERIFY(log.contains("帧样本数无效"));
    }

    // A tone at 44.1 or 48 kHz, mono or stereo, from several input formats
    // and rates, written to a file: codec, rate, channels, duration within a
    // frame and the tone's frequency decoded back.
    void tonesToFile_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<AVSampleFormat>("inputFormat");
        QTest::addColumn<int>("inputRate");
        QTest::addColumn<int>("inputChannels");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QString>("container");
        QTest::newRow("44.1k stereo fltp mp4") << 44100 << 2 << AV_SAMPLE_FMT_FLTP << 44100 << 2 << 1024 << "mp4";
        QTest::newRow("48k mono s16 mp4") << 48000 << 1 << AV_SAMPLE_FMT_S16 << 48000 << 1 << 480 << "mp4";
        QTest::newRow("48k in, 44.1k stereo mkv") << 44100 << 2 << AV_SAMPLE_FMT_S16 << 48000 << 2 << 441 << "mkv";
        QTest::newRow("44.1k mono in, 48k stereo mp4") << 48000 << 2 << AV_SAMPLE_FMT_FLT << 44100 << 1 << 2000 << "mp4";
        QTest::newRow("48k stereo s32 to mono adts") << 48000 << 1 << AV_SAMPLE_FMT_S32 << 48000 << 2 << 1000 << "aac";
        // Chunks so small that the resampler's first calls give no sample.
        QTest::newRow("48k in 3-sample chunks, 44.1k mkv") << 44100 << 2 << AV_SAMPLE_FMT_S16 << 48000 << 2 << 3 << "mkv";
    }
    // Encodes two seconds of a 1000 Hz tone in chunks, writes the packets to a container and then
    // examines the finished file with a probe and a decoder. An error in conversion, timestamps or
    // flushing shows up as a wrong duration or frequency.
    void tonesToFile()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(AVSampleFormat, inputFormat);
        QFETCH(int, inputRate);
        QFETCH(int, inputChannels);
        QFETCH(int, chunk);
        QFETCH(QString, container);
        QTemporaryDir dir;
        const QString path = dir.filePath("tone." + container);
        const double seconds = 2.0;
        const double frequency = 1000.0;

        // Collects error lines during the whole encode and mux phase; the check after close()
        // expects none.
        LogCapture errors(av::utils::ERROR);
        AudioEncoder encoder;
        AudioEncoderParams params = aacParams(rate, channels);
        // Must be decided before open(), because that is when the codec configuration is created.
        // The container determines whether it belongs in a global header.
        params.globalHeader = av::muxer::formatWantsGlobalHeader(container.toStdString());
        QCOMPARE(encoder.open(params), 0);

        av::muxer::FileMuxerParams mp;
        mp.outputPath = path.toStdString();
        mp.outputFormat = container.toStdString();
        av::muxer::StreamInfo stream;
        stream.index = 0;
        stream.mediaType = AVMEDIA_TYPE_AUDIO;
        stream.codecId = AV_CODEC_ID_AAC;
        stream.sampleRate = rate;
        stream.channels = channels;
        // Packet times count samples at the output rate, not at the input rate, which differs in
        // some rows.
        stream.timeBase = AVRational{1, rate};
        // These exist once the encoder is open, so the encoder has to be opened before the muxer
        // is initialized.
        stream.codecParameters = encoder.codecParameters();
        mp.streams.push_back(stream);
        av::muxer::FileMuxer muxer;
        QCOMPARE(muxer.initialize(mp), 0);
        QCOMPARE(muxer.start(), 0);

        // Counted at the input rate, because the chunks are input frames: 2 seconds at 48 kHz are
        // 96000 samples whatever the output rate.
        const int total = static_cast<int>(seconds * inputRate);
        for (int first = 0; first < total; first += chunk) {
            PacketVector packets;
            // The last chunk may be shorter. With 96000 samples in chunks of 441, 217 full chunks
            // make 95697 and the last one has 303.
            const int n = std::min(chunk, total - first);
            QCOMPARE(encoder.encode(mediacheck::toneFrame(inputFormat, inputRate, inputChannels, n, first, frequency),
                                    packets), 0);
            for (const auto& p : packets)
                QCOMPARE(muxer.writePacket(p), 0);
        }
        // The encoder still holds samples and delayed packets after the last chunk. They must be
        // written before the muxer closes, or the file would end early.
        PacketVector tail;
        QCOMPARE(encoder.drainPackets(tail), 0);
        for (const auto& p : tail)
            QCOMPARE(muxer.writePacket(p), 0);
        QCOMPARE(muxer.close(), 0);
        // Every frame reached the encoder in its own format and size.
        QCOMPARE(errors.lines().size(), size_t(0));

        const QJsonObject probed = mediacheck::probe(path);
        const QJsonObject audio = mediacheck::streamOf(probed, "audio");
        QCOMPARE(audio.value("codec_name").toString(), QString("aac"));
        QCOMPARE(audio.value("sample_rate").toString().toInt(), rate);
        QCOMPARE(audio.value("channels").toInt(), channels);
        const std::vector<int16_t> decoded = mediacheck::decodeMono(path, rate);
        // More than one second must have been decoded, so the frequency is measured on a real
        // stretch of sound.
        QVERIFY(decoded.size() > static_cast<size_t>(rate));
        if (container == "aac") {
            // Raw ADTS has no duration of its own (ffprobe guesses from the bit
            // rate) and keeps the encoder's priming frame.
            const double decodedSeconds = static_cast<double>(decoded.size()) / rate;
            QVERIFY2(std::abs(decodedSeconds - seconds) <= 2 * 1024.0 / rate + 1e-3,
                     qPrintable(QString::number(decodedSeconds)));
        } else {
            const double duration = mediacheck::number(probed.value("format").toObject(), "duration");
            // The allowance is one AAC frame plus a millisecond: at 44100 Hz, 1024 samples are
            // about 23.2 ms, so about 24.2 ms in all.
            QVERIFY2(std::abs(duration - seconds) <= 1024.0 / rate + 1e-3, qPrintable(QString::number(duration)));
        }
        // A wrong resampling ratio would shift the pitch: 48 kHz samples taken as 44.1 kHz would
        // turn 1000 Hz into about 919 Hz, far outside the 5 Hz allowed.
        const double found = mediacheck::toneFrequency(decoded, rate);
        QVERIFY2(std::abs(found - frequency) < 5.0, qPrintable(QString::number(found)));
    }
};

QTEST_GUILESS_MAIN(tst_AudioEncoder)
#include "tst_AudioEncoder.moc"
