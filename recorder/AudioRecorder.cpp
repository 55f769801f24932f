/*
 * Records one main sound input, with further inputs mixed in, to an encoded file. Capture
 * callbacks only queue references to their frames; one processing thread takes them in order of
 * arrival, cuts the main input to what the time line keeps, mixes in the others, encodes, and
 * hands the packets to output_. The first frames are held back until the capture time of the first
 * sample can be estimated, and from then on time is counted in main input samples. Stopping ends
 * the inputs first, then the thread, and finishes the file last.
 */
#include "recorder/AudioRecorder.h"

#include "framework/ErrorCode.h"
#include "framework/FFmpegCompat.h"
#include "framework/logging/Logger.h"
#include "framework/utils/MediaNames.h"
#include "framework/muxer/MuxerFormat.h"
#include "framework/utils/SteadyClock.h"
#include "recorder/CaptureClock.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace av::recorder {

namespace {

using utils::sampleFormatName;

utils::Logger& logger()
{
    return utils::Logger::instance();
}

// Silence put before a first frame that came late is capped: a device that
// started seconds after the origin would otherwise open the file with a long
// hush. (With an origin shared with the picture the sound keeps its place.)
constexpr int kMaxLeadSeconds = 5;
// Silence goes to the encoder in frames of this size.
constexpr int kSilenceChunk = 1024;
// The inputs' buffer at the sound server, in milliseconds: the server sends
// what it recorded once that much has gathered, so sound captured in the
// last buffer before a stop would never arrive. A short one keeps that, and
// the lag of the sound behind the picture, small.
constexpr int kCaptureBufferMs = 20;

// Makes a frame with the format, rate and layout of `like` and room for `samples` samples. The
// contents are not set, so the caller must fill them. Returns null when an allocation fails.
AVFramePtr blankFrame(const AVFrame* like, int samples)
{
    AVFramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    // Format, sample count and layout must be set before av_frame_get_buffer, which works out the
    // buffer size from them.
    frame->format = like->format;
    frame->sample_rate = like->sample_rate;
    frame->nb_samples = samples;
    if (av_channel_layout_copy(&frame->ch_layout, &like->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

} // namespace

AudioRecorder::AudioRecorder()
    : AbstractRecorder(1)
    , threadPool_(std::make_unique<utils::ThreadPool>(utils::ThreadPoolConfig{}))
{
}

AudioRecorder::~AudioRecorder()
{
    // This has to run here and not in the base destructor: releaseResources uses members of this
    // class, which are gone by then.
    shutDown([this] { releaseResources(); });
}

bool AudioRecorder::validateParams(const RecorderParams& params)
{
    const auto* own = dynamic_cast<const AudioRecorderParams*>(&params);
    // Parameters of another type make the cast null and are refused like a zero rate or channel
    // count.
    if (!own || own->sampleRate == 0 || own->channels == 0) {
        logger().error("Invalid audio parameters: sampleRate={}, channels={}", own ? own->sampleRate : 0,
                       own ? own->channels : 0);
        return false;
    }
    return checkOutputPath(*own);
}

int AudioRecorder::initialize(const RecorderParams& params)
{
    setFailureReason(std::string());
    if (!validateParams(params))
        return InvalidParameter;
    // The cast to a reference would throw on a wrong type; validateParams has already ruled that
    // out.
    params_ = dynamic_cast<const AudioRecorderParams&>(params);
    setParams(params);

    // The steps are listed in the order they depend on each other: the capturer settles the real
    // rate, channels and format in params_, the encoder opens with those, and the muxer needs the
    // opened encoder's parameters.
    return initializeSteps({[this] { return createCapturer(); }, [this] { return createEncoder(); },
                            [this] { return createMuxer(); }});
}

int AudioRecorder::createCapturer()
{
    {
        // A second initialize starts over with its own inputs.
        std::lock_guard<std::mutex> lock(capturersMutex_);
        capturers_.clear();
    }
    auto capturer = std::make_unique<capture::AudioCapturer>();
    capture::AudioCaptureParams capture;
    capture.capturerType = params_.capturerType;
    capture.deviceName = params_.deviceName;
    capture.sampleRate = params_.sampleRate;
    capture.channels = params_.channels;
    capture.sampleFormat = params_.sampleFormat;
    capture.bufferSize = kCaptureBufferMs;
    capture.deviceIndex = 0;
    capture.volume = 1.0f;
    logger().info("初始化音频采集器: {}Hz, {}ch, {}", capture.sampleRate, capture.channels,
                  sampleFormatName(capture.sampleFormat));
    const int result = capturer->initialize(capture);
    if (result != Success) {
        logger().error("Failed to initialize main audio capturer: {}", result);
        setFailureReason(capturer->failureReason());
        return result;
    }
    // The device may not deliver what was asked. If 48000 Hz was asked and it runs at 44100,
    // params_ holds 44100 from here on, and the encoder, the stream's time base and the sample
    // clock all follow it.
    const capture::AudioCaptureParams actual = capturer->getParams();
    params_.sampleRate = actual.sampleRate;
    params_.channels = actual.channels;
    params_.sampleFormat = actual.sampleFormat;
    logger().info("采集器实际参数: {}Hz, {}ch, {}", actual.sampleRate, actual.channels,
                  sampleFormatName(actual.sampleFormat));
    capturer->frameCallback = [this](const AVFramePtr& frame) { onAudioFrame(frame); };
    {
        // The lock is let go before the loop below, because addAudioDevice takes the same mutex,
        // which must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(capturersMutex_);
        capturers_.push_back(std::move(capturer));
    }
    // The results are not looked at: a further device that fails to open is left out, and the
    // recording goes on without it.
    for (const std::string& name : params_.additionalDevices)
        addAudioDevice(name, params_.capturerType);
    return Success;
}

// Opens a further input and gives it the next input number. The main input must already be in the
// list, since number 0 marks the main input in the queue and its sample clock.
int AudioRecorder::addAudioDevice(const std::string& name, int capturerType)
{
    std::lock_guard<std::mutex> lock(capturersMutex_);
    auto capturer = std::make_unique<capture::AudioCapturer>();
    capture::AudioCaptureParams capture;
    capture.capturerType = capturerType;
    capture.deviceName = name;
    // These values need not match the main input, as the mixer converts each further input to the
    // main format.
    capture.sampleRate = 44100;
    capture.channels = 2;
    capture.sampleFormat = AV_SAMPLE_FMT_S16;
    capture.bufferSize = kCaptureBufferMs;
    capture.deviceIndex = 0;
    capture.volume = 1.0f;
    const int result = capturer->initialize(capture);
    if (result != Success)
        return result;
    // Taken before the push, so the first further device becomes 1. A device that failed above
    // uses up no number.
    const int input = static_cast<int>(capturers_.size());
    capturer->frameCallback = [this, input](const AVFramePtr& frame) { onInputFrame(input, frame); };
    capturers_.push_back(std::move(capturer));
    logger().info("Added audio device: {}", name);
    return Success;
}

size_t AudioRecorder::inputCount()
{
    std::lock_guard<std::mutex> lock(capturersMutex_);
    return capturers_.size();
}

AVChannelLayout AudioRecorder::channelLayout() const
{
    if (params_.channels == 1)
        return AV_CHANNEL_LAYOUT_MONO;
    if (params_.channels == 2)
        return AV_CHANNEL_LAYOUT_STEREO;
    return compat::defaultChannelLayout(params_.channels);
}

int AudioRecorder::createEncoder()
{
    encoder_ = std::make_unique<codec::AudioEncoder>();
    codec::AudioEncoderParams encoding;
    encoding.codecName = params_.codecName;
    encoding.bitRate = params_.bitRate;
    encoding.sampleRate = params_.sampleRate;
    encoding.channels = params_.channels;
    encoding.sampleFormat = params_.sampleFormat;
    encoding.channelLayout = channelLayout();
    // Some containers want the codec's header once in the stream's parameters instead of in the
    // packets, and the encoder has to know that when it opens.
    encoding.globalHeader = muxer::formatWantsGlobalHeader(params_.format);
    logger().info("初始化音频编码器: {}Hz, {}ch, {}, {}bps", encoding.sampleRate, encoding.channels,
                  encoding.codecName, encoding.bitRate);
    const int result = encoder_->open(encoding);
    if (result != Success)
        logger().error("Failed to initialize audio encoder: {}", result);
    return result;
}

int AudioRecorder::createMuxer()
{
    const std::shared_ptr<const AVCodecParameters> parameters = encoder_->codecParameters();
    if (!parameters) {
        logger().error("无法找到编码器: {}", params_.codecName);
        return CodecNotFound;
    }
    // The stream is what the opened encoder produces, whatever was asked.
    muxer::StreamInfo stream;
    stream.index = 0;
    stream.mediaType = AVMEDIA_TYPE_AUDIO;
    stream.codecId = parameters->codec_id;
    stream.codecName = params_.codecName.empty() ? "aac" : params_.codecName;
    stream.sampleRate = params_.sampleRate;
    stream.channels = params_.channels;
    // Taken from the encoder and not from params_, because its format can differ from the one
    // captured.
    stream.sampleFormat = parameters->format;
    stream.bitRate = params_.bitRate;
    stream.channelLayout = channelLayout();
    // One tick is one sample, which matches the pts that encodeFrame counts: at 48000 Hz a pts of
    // 48000 is one second.
    stream.timeBase = AVRational{1, params_.sampleRate};
    stream.codecParameters = parameters;
    logger().info("添加音频流到复用器: {}Hz, {}ch, {}, {}bps", stream.sampleRate, stream.channels, stream.codecName,
                  stream.bitRate);
    // Runs on the muxer's write thread, or at stop.
    return output_.initialize(stream, params_, [this](int code) { reportFailure(code, RecorderOutput::failureText(code)); });
}

// Only stores the time line; start() picks it up, so a call during a recording counts from the
// next start. With a null time line start() makes its own and sets fromOrigin_ to true.
void AudioRecorder::setTimeline(std::shared_ptr<RecordingTimeline> timeline, bool fromOrigin)
{
    sharedTimeline_ = std::move(timeline);
    fromOrigin_ = fromOrigin;
}

// After a successful initialize the rate, channels and format are those the device really
// delivers.
AudioRecorderParams AudioRecorder::audioParams() const
{
    return params_;
}

int AudioRecorder::start()
{
    const RecorderState current = state();
    if (current != RecorderState::Initialized && current != RecorderState::Stopped)
        return InvalidState;
    if (!encoder_ || !output_.ready() || capturers_.empty())
        return InvalidState;
    // The flag must be cleared before the capturers start, since onInputFrame drops its frames
    // while it is set. The counters and the mixer are reset here too, while no processing thread
    // is running.
    stopRequested_ = false;
    rearmFailureReport();
    clearQueue();
    mixer_.configure(params_.sampleFormat, params_.sampleRate, params_.channels);
    timelineStarted_ = false;
    samplesWritten_ = 0;
    held_.clear();
    heldSamples_ = 0;
    inputSamples_ = 0;
    leadPending_ = false;
    if (sharedTimeline_) {
        timeline_ = sharedTimeline_;
    } else {
        // A time line of its own has its origin at this moment, before the inputs start, so their
        // start-up time shows as a lead before the first sound.
        timeline_ = std::make_shared<RecordingTimeline>(CaptureClock::nowUs(), AVRational{0, 1});
        fromOrigin_ = true;
    }

    {
        std::lock_guard<std::mutex> lock(capturersMutex_);
        for (const auto& capturer : capturers_) {
            const int result = capturer->start();
            if (result != Success) {
                logger().error("Failed to start audio capturer: {}", result);
                // Inputs already running would fill a deque nobody reads.
                for (const auto& started : capturers_)
                    started->stop();
                // Cleared only after the inputs were stopped, so that their last frames are thrown
                // away as well.
                clearQueue();
                return result;
            }
        }
    }
    // The inputs already run at this point; their frames wait in the queue until the processing
    // thread starts. The output comes before the thread because the thread writes to it.
    int result = output_.start();
    if (result == Success) {
        try {
            processingThread_ = std::make_unique<std::thread>(&AudioRecorder::processingLoop, this);
        } catch (const std::system_error& e) {
            logger().error("Failed to start audio processing thread: {}", e.what());
            output_.close();
            result = ThreadError;
        }
    }
    // Reached when either the output or the thread failed to start; both leave running inputs to
    // be stopped.
    if (result != Success) {
        stopCapturers();
        clearQueue();
        return result;
    }
    setState(RecorderState::Recording);
    resetStatistics();
    logger().info("Audio recording started");
    return Success;
}

void AudioRecorder::onAudioFrame(const AVFramePtr& frame)
{
    onInputFrame(0, frame);
}

// Called by the capturers as frames come in. It takes a reference instead of copying samples and
// leaves the slow work to the processing thread, so that capture is not held up.
void AudioRecorder::onInputFrame(int input, const AVFramePtr& frame)
{
    if (stopRequested_ || !frame)
        return;
    AVFramePtr reference(av_frame_alloc());
    if (!reference || av_frame_ref(reference.get(), frame.get()) < 0) {
        logger().error("Failed to copy audio frame");
        return;
    }
    // The limit is in samples of the main rate, but queuedSamples_ adds up the frames of all
    // inputs together.
    const int64_t limit = static_cast<int64_t>(kMaxQueuedSeconds) * std::max(params_.sampleRate, 1);
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The sample count is read before the next line moves the reference away.
        queuedSamples_ += reference->nb_samples;
        frameDeque_.push_back({std::move(reference), utils::steadyNowNs(), CaptureClock::nowUs(), input});
        // The newest frame stays even when it alone exceeds the limit, so the queue is not emptied
        // by its own cleaning.
        while (queuedSamples_ > limit && frameDeque_.size() > 1) {
            const AudioFrameEntry& oldest = frameDeque_.front();
            // If main frames A and B of 1024 samples are dropped in turn, A puts 1024 into B's
            // lostBefore, and B then passes 2048 on to the next main frame C. The sample clock
            // thus stays right without the dropped sound.
            queuedSamples_ -= oldest.frame->nb_samples;
            // The main input's lost samples still count in its sample clock.
            const int64_t lost = oldest.input == 0 ? oldest.lostBefore + oldest.frame->nb_samples : 0;
            frameDeque_.pop_front();
            for (AudioFrameEntry& next : frameDeque_) {
                if (next.input == 0) {
                    next.lostBefore += lost;
                    break;
                }
            }
            ++dropped;
        }
    }
    queueCondition_.notify_one();
    // Counting and logging happen after the lock is released, so they do not keep the processing
    // thread waiting.
    for (int i = 0; i < dropped; ++i) {
        updateStatistics(false, 0);
        logger().debug("Audio queue full, dropped frame");
    }
}

std::deque<AudioFrameEntry> AudioRecorder::takeQueued()
{
    std::deque<AudioFrameEntry> batch;
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The whole deque is swapped out at once, so frames can be encoded without the lock while the
    // inputs go on queueing. The sample count restarts with the empty deque.
    batch.swap(frameDeque_);
    queuedSamples_ = 0;
    return batch;
}

void AudioRecorder::processingLoop()
{
    logger().info("Audio processing thread started");
    const auto byArrival = [](const AudioFrameEntry& a, const AudioFrameEntry& b) { return a.arrivalNs < b.arrivalNs; };
    try {
        while (!stopRequested_) {
            {
                std::unique_lock<std::mutex> lock(queueMutex_);
                // The wait also ends on a stop with an empty deque. Frames still queued then are
                // not lost: the code after the loop takes them.
                queueCondition_.wait(lock, [this] { return !frameDeque_.empty() || stopRequested_; });
                if (stopRequested_)
                    break;
            }
            // Sound captured while paused is left out by when it was
            // captured (see encodeKept), not by when it arrives.
            std::deque<AudioFrameEntry> batch = takeQueued();
            // A stable sort leaves frames with equal arrival times in queue order, which the main
            // input's sample clock relies on.
            std::stable_sort(batch.begin(), batch.end(), byArrival);
            for (AudioFrameEntry& entry : batch)
                processEntry(entry);
        }
        // Stop: the inputs have already ended, so the deque holds the rest
        // of the recording; none of it is lost.
        std::deque<AudioFrameEntry> rest = takeQueued();
        std::stable_sort(rest.begin(), rest.end(), byArrival);
        for (AudioFrameEntry& entry : rest)
            processEntry(entry);
        // A recording shorter than the settling time never got its time line started, so its
        // frames still sit in held_. This call encodes them.
        if (!timelineStarted_)
            startTimeline();
    } catch (const std::exception& e) {
        logger().error("Audio processing thread crashed with exception: {}", e.what());
        return;
    } catch (...) {
        logger().error("Audio processing thread crashed with unknown exception");
        return;
    }
    logger().info("Audio processing thread stopped");
}

// Sends one entry on its way: held until the time line has started, then to the mixer for a
// further input, or through the sample clock to the encoder for the main one. An exception costs
// this entry only, not the thread.
void AudioRecorder::processEntry(AudioFrameEntry& entry)
{
    try {
        if (!entry.frame || entry.frame->nb_samples <= 0 || !entry.frame->data[0]) {
            logger().warn("Invalid audio frame data, skipping");
            return;
        }
        if (!timelineStarted_) {
            holdForStart(entry);
            return;
        }
        AVFramePtr frame = std::move(entry.frame);
        if (entry.input != 0) {
            // Further inputs are mixed in as they come: they follow the
            // pauses by their arrival.
            const std::optional<int64_t> at = timeline_->position(entry.arrivalUs);
            // Sound that has no position on the time line, or lies before its origin, is not given
            // to the mixer.
            if (at && *at >= 0)
                mixer_.addInput(entry.input, frame.get());
            return;
        }
        // Lost samples advance the clock before this frame gets its place. With 10240 samples
        // counted and 2048 lost, a frame of 1024 covers 12288 up to 13312.
        inputSamples_ += entry.lostBefore;
        const int64_t first = inputSamples_;
        inputSamples_ += frame->nb_samples;
        encodeKept(frame, first);
    } catch (const std::exception& e) {
        logger().error("Error processing audio frame: {}", e.what());
        updateStatistics(false, 0);
    }
}

void AudioRecorder::encodeMain(const AVFramePtr& frame)
{
    logger().debug("准备编码音频帧: samples={}, format={}, data_ptr={}", frame->nb_samples, frame->format,
                   static_cast<const void*>(frame->data[0]));
    // Mixing comes after the pauses are cut out, so further inputs are used up only by main sound
    // that goes into the file. If mixing fails, the main sound is encoded alone.
    if (!mixer_.mixInto(frame.get()))
        logger().debug("Audio inputs not mixed into this frame");
    encodeFrame(frame, static_cast<uint64_t>(std::max(frame->linesize[0], 0)));
}

// Keeps entries of all inputs back while the capture time of the first main sample is estimated.
// Only main frames count towards heldSamples_; further inputs alone do not start the settling
// time.
void AudioRecorder::holdForStart(AudioFrameEntry& entry)
{
    const int64_t arrival = entry.arrivalUs;
    if (entry.input == 0) {
        if (heldSamples_ == 0) {
            firstHeldArrivalUs_ = arrival;
            startEstimateUs_ = arrival;
            entry.lostBefore = 0; // nothing counts before the first sample held
        }
        heldSamples_ += entry.lostBefore + entry.frame->nb_samples;
        // Everything held so far had been captured when this frame arrived.
        startEstimateUs_ = std::min(startEstimateUs_, arrival - av_rescale(heldSamples_, 1000000, params_.sampleRate));
    }
    held_.push_back(std::move(entry));
    // An entry of any input can end the wait, once at least one main frame is held.
    if (heldSamples_ > 0 && arrival - firstHeldArrivalUs_ >= static_cast<int64_t>(kSettleMs) * 1000)
        startTimeline();
}

void AudioRecorder::startTimeline()
{
    // Set first, as processEntry would otherwise hold the same entries again. They are moved to a
    // local list and then go the normal way, in the order they came.
    timelineStarted_ = true;
    std::vector<AudioFrameEntry> held;
    held.swap(held_);
    heldSamples_ = 0;
    // The first held sample was captured at startEstimateUs_; the main
    // input's sample clock counts from it.
    inputSamples_ = 0;
    leadPending_ = true;
    for (AudioFrameEntry& entry : held)
        processEntry(entry);
}

int64_t AudioRecorder::captureTimeOf(int64_t sample) const
{
    // At 48000 Hz sample 24000 lies 500000 us after the first one.
    return startEstimateUs_ + av_rescale(sample, 1000000, params_.sampleRate);
}

int64_t AudioRecorder::sampleAt(int64_t wallClockUs) const
{
    // The inverse of captureTimeOf, rounded up to the first sample not earlier than the given
    // time: 10 us after the start is 0.48 samples at 48000 Hz and gives 1. A time before the first
    // sample can give a negative number.
    return av_rescale_rnd(wallClockUs - startEstimateUs_, params_.sampleRate, 1000000, AV_ROUND_UP);
}

void AudioRecorder::encodeKept(const AVFramePtr& frame, int64_t first)
{
    // This frame holds the main input's samples [first, end): what was
    // captured before the origin or during a pause is left out, to the
    // sample, by the sample clock.
    const int64_t end = first + frame->nb_samples;
    // The list starts with the part after the origin. If the whole frame lies before it, the range
    // is empty or reversed and is skipped further down.
    std::vector<std::pair<int64_t, int64_t>> kept{{std::max(first, sampleAt(timeline_->originUs())), end}};
    for (const RecordingTimeline::Pause& pause : timeline_->pausesWithin(captureTimeOf(first), captureTimeOf(end))) {
        const int64_t from = sampleAt(pause.startUs);
        // A pause that has not ended yet cuts everything up to the end of the frame.
        const int64_t to = pause.endUs == RecordingTimeline::kOpen ? end : sampleAt(pause.endUs);
        std::vector<std::pair<int64_t, int64_t>> rest;
        // Each pause can split a range in two. For the frame [48000, 49024) and a pause covering
        // [48200, 48600), the pieces [48000, 48200) and [48600, 49024) remain, 200 and 424 samples
        // long.
        for (const auto& [a, b] : kept) {
            if (from > a)
                rest.emplace_back(a, std::min(b, from));
            if (to < b)
                rest.emplace_back(std::max(a, to), b);
        }
        kept.swap(rest);
    }
    for (const auto& [a, b] : kept) {
        if (b <= a)
            continue;
        // This must come before the sound is encoded, because silence written here takes the
        // earlier pts values.
        if (leadPending_)
            placeFirstSound(frame.get(), a);
        // An uncut frame is passed on as it is, which saves the copy that a piece needs.
        if (a == first && b == end) {
            encodeMain(frame);
            continue;
        }
        AVFramePtr piece = blankFrame(frame.get(), static_cast<int>(b - a));
        if (!piece)
            continue;
        // Both offsets are in samples per channel; extended_data reaches every plane when the
        // format is planar.
        av_samples_copy(piece->extended_data, frame->extended_data, 0, static_cast<int>(a - first),
                        static_cast<int>(b - a), frame->ch_layout.nb_channels,
                        static_cast<AVSampleFormat>(frame->format));
        av_frame_copy_props(piece.get(), frame.get());
        encodeMain(piece);
    }
}

// Runs once per recording, at the first sample that is kept, and closes the distance between the
// origin and that sample. A position of 250000 us at 48000 Hz is a lead of 12000 samples, which
// becomes silence or a start offset depending on fromOrigin_.
void AudioRecorder::placeFirstSound(const AVFrame* like, int64_t sample)
{
    leadPending_ = false;
    const std::optional<int64_t> position = timeline_->position(captureTimeOf(sample));
    // Without a position, or with one at or before the origin, there is nothing to fill and the
    // sound starts at 0.
    const int64_t lead = position ? av_rescale_rnd(*position, params_.sampleRate, 1000000, AV_ROUND_NEAR_INF) : 0;
    if (lead <= 0)
        return;
    if (!fromOrigin_) {
        // Joining a recording that runs: the sound starts where it was
        // captured on its time line (the encoder counts its own samples
        // from 0).
        output_.setStartOffset(lead);
        return;
    }
    // The file starts at the origin; until the first sound, silence. On a
    // time line of its own it is capped: a device that started seconds late
    // would otherwise open the file with a long hush.
    writeSilence(like, sharedTimeline_ ? lead : std::min<int64_t>(lead, int64_t(kMaxLeadSeconds) * params_.sampleRate));
}

// Writes silence straight to the encoder, past the mixer and the statistics. 12000 samples go out
// as eleven frames of 1024 and a last one of 736.
void AudioRecorder::writeSilence(const AVFrame* like, int64_t samples)
{
    while (samples > 0) {
        const int chunk = static_cast<int>(std::min<int64_t>(samples, kSilenceChunk));
        AVFramePtr silence = blankFrame(like, chunk);
        if (!silence)
            return;
        // The buffer has to be filled explicitly: blankFrame leaves it unset, and in unsigned
        // formats silence is not zero.
        av_samples_set_silence(silence->extended_data, 0, chunk, silence->ch_layout.nb_channels,
                               static_cast<AVSampleFormat>(silence->format));
        codec::PacketVector packets;
        silence->pts = samplesWritten_;
        samplesWritten_ += chunk;
        if (encoder_->encode(silence, packets) == Success)
            output_.write(packets, "Failed to write audio packet: {}");
        samples -= chunk;
    }
}

void AudioRecorder::encodeFrame(const AVFramePtr& frame, uint64_t bytes)
{
    // The pts counts samples written and replaces any time the device gave. Sound after a pause
    // therefore follows without a gap in the file.
    frame->pts = samplesWritten_;
    frame->time_base = AVRational{1, params_.sampleRate};
    // Advanced before encoding, so a frame that fails leaves its time empty and later sound keeps
    // its place.
    samplesWritten_ += frame->nb_samples;
    codec::PacketVector packets;
    const int result = encoder_->encode(frame, packets);
    if (result != Success) {
        updateStatistics(false, 0);
        logger().error("Audio encoding failed: {}", result);
        return;
    }
    // An encoder may gather several frames before it gives out a packet, so the list can be empty
    // after a success.
    output_.write(packets, "Failed to write audio packet: {}");
    updateStatistics(true, bytes);
}

int AudioRecorder::stop()
{
    if (!isActive())
        return InvalidState;
    // Inputs end first, so the deque then holds everything there will be.
    stopCapturers();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Set only after the inputs ended, because onInputFrame throws frames away once it is
        // true. Setting it under the queue's mutex keeps the processing thread from missing the
        // wake-up between its check and its sleep.
        stopRequested_ = true;
    }
    queueCondition_.notify_all();
    // The thread must be gone before finish() gets the encoder, which the thread uses up to its
    // last frame.
    joinThread(processingThread_);
    // A file that could not be finished is no success (reported already).
    const int finished = output_.finish(*encoder_);
    setState(RecorderState::Stopped);
    logger().info("Audio recording stopped");
    return finished;
}

// Only marks the time line. The inputs and the processing thread go on, and paused samples still
// count in the sample clock, so that encodeKept can find the exact places to cut.
int AudioRecorder::pause()
{
    if (state() != RecorderState::Recording)
        return InvalidState;
    // Sound captured from now on is left out, whenever it arrives.
    timeline_->pause(CaptureClock::nowUs());
    setState(RecorderState::Paused);
    logger().info("Audio recording paused");
    return Success;
}

int AudioRecorder::resume()
{
    if (state() != RecorderState::Paused)
        return InvalidState;
    // Gives the open pause its end; frames captured across that moment are cut at the matching
    // sample.
    timeline_->resume(CaptureClock::nowUs());
    setState(RecorderState::Recording);
    logger().info("Audio recording resumed");
    return Success;
}

void AudioRecorder::cleanup()
{
    shutDown([this] { releaseResources(); });
}

void AudioRecorder::stopCapturers()
{
    // A capturer may be stopped under this lock because the frame callbacks take only queueMutex_,
    // so a callback still running cannot wait for this thread.
    std::lock_guard<std::mutex> lock(capturersMutex_);
    for (const auto& capturer : capturers_)
        capturer->stop();
}

void AudioRecorder::clearQueue()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The deque and its sample count change together under the lock; a stale count would make
    // onInputFrame drop frames too early.
    frameDeque_.clear();
    queuedSamples_ = 0;
}

// Used by both cleanup() and the destructor. The thread is joined first, since it uses the
// encoder, the mixer and the output. An empty capturer list and a null encoder are fine here, as
// after a failed initialize.
void AudioRecorder::releaseResources()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopRequested_ = true;
    }
    queueCondition_.notify_all();
    joinThread(processingThread_);
    {
        std::lock_guard<std::mutex> lock(capturersMutex_);
        for (const auto& capturer : capturers_) {
            capturer->stop();
            capturer->close();
        }
        capturers_.clear();
    }
    if (encoder_) {
        encoder_->close();
        encoder_.reset();
    }
    output_.release();
    threadPool_.reset();
    // Comes after the capturers were closed, so it clears what they queued up to their end.
    clearQueue();
}

} // namespace av::recorder
