/*
 * Turns a reported audio device state into one DEBUG line through the shared logger; it keeps no
 * state of its own, so a call changes nothing but the log.
 */
#include "framework/utils/AudioOutput.h"

#include "framework/logging/Logger.h"

namespace av::player {

AudioOutput::AudioOutput(QObject* parent)
    : QObject(parent)
{
}

void AudioOutput::onStateChanged(QAudio::State state)
{
    auto& logger = utils::Logger::instance();
    switch (state) {
    case QAudio::ActiveState:
        logger.debug("Audio output state: Active");
        break;
    case QAudio::SuspendedState:
        logger.debug("Audio output state: Suspended");
        break;
    case QAudio::StoppedState:
        logger.debug("Audio output state: Stopped");
        break;
    case QAudio::IdleState:
        logger.debug("Audio output state: Idle");
        break;
    // Any state not named above passes without a log line.
    default:
        break;
    }
}

} // namespace av::player
