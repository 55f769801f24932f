#pragma once

#include <QAudio>
#include <QObject>

namespace av::player {

// Logs the state changes of an audio device at DEBUG.
class AudioOutput : public QObject {
    Q_OBJECT
public:
    explicit AudioOutput(QObject* parent = nullptr);

private slots:
    void onStateChanged(QAudio::State state);
};

} // namespace av::player
