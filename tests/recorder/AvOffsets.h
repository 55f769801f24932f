#pragma once

#include <string>
#include <vector>

// Where picture and sound of a recording made against AvSyncStimulus stand
// against each other: the white flashes found in its picture and the beeps
// in its sound, paired, each with how late its beep comes (positive: sound
// after picture).
struct AvOffsets {
    struct Pair {
        double time = 0;     // of the flash in the file, seconds
        double offsetMs = 0; // beep minus flash
    };
    std::vector<Pair> pairs;
    int flashes = 0;
    int beeps = 0;
    double frameInterval = 1.0 / 30; // seconds, as the pictures came
    std::string error;               // empty when the file could be read
};

// Decodes the file. A beep counts when at least `quietSeconds` of silence
// came before it; a flash pairs with the beep nearest to it within half a
// second.
AvOffsets measureAvOffsets(const std::string& path, double quietSeconds = 0.5);
