/*
 * Supplies the recorder window's starting parameters and decides whether an output path can be
 * recorded to. The list of container names is shared: prepareOutputPath accepts a file by looking
 * its extension up there, after creating a missing parent folder. The functions keep no state;
 * file system failures are logged and come back as false.
 */
#include "recorder/RecorderHelpers.h"

#include "framework/logging/Logger.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace av::recorder {

AVRecorderParams defaultAVRecorderParams()
{
    AVRecorderParams params;
    params.audioParams.capturerType = 3;
    params.audioParams.sampleRate = 44100;
    params.audioParams.channels = 2;
    params.audioParams.bitsPerSample = 16;
    params.audioParams.sampleFormat = 1;
    params.audioParams.codecName = "aac";
    params.audioParams.bitRate = 128000;
    params.audioParams.reservedAudio = false;
    params.audioParams.volume = 1.0f;
    params.audioParams.format = "mp4";

    params.videoParams.capturerType = 0;
    params.videoParams.screenIndex = 0;
    params.videoParams.width = 1920;
    params.videoParams.height = 1080;
    params.videoParams.fps = 30;
    params.videoParams.pixelFormat = 0;
    params.videoParams.codecName = "h264";
    params.videoParams.bitRate = 5000000;
    // At 30 fps a group of 30 pictures puts key frames one second apart (30 / 30); changing the
    // frame rate alone changes that spacing.
    params.videoParams.gopSize = 30;
    params.videoParams.preset = "medium";
    params.videoParams.drawMouse = true;
    params.videoParams.reservedVideo = false;
    params.videoParams.format = "mp4";

    params.enableAudio = true;
    params.enableVideo = true;
    params.enableSync = true;
    params.syncThreshold = 40;
    params.syncCorrection = true;
    params.format = "mp4";
    return params;
}

std::vector<std::string> supportedContainerFormats()
{
    // Lower case and without a dot, because prepareOutputPath looks up a lowered extension with
    // its dot removed.
    return {"mp4", "avi", "mkv", "mov", "flv", "webm", "mp3", "wav", "aac", "ogg", "flac"};
}

bool prepareOutputPath(const std::string& path)
{
    if (path.empty())
        return false;
    namespace fs = std::filesystem;
    try {
        const fs::path target(path);
        const fs::path parent = target.parent_path();
        // A bare name such as clip.mp4 has no parent and goes to the current folder, so there is
        // nothing to create.
        if (!parent.empty()) {
            std::error_code ec;
            // The error_code form does not throw by itself; the throw below lands in this
            // function's own catch, which logs it and answers false.
            const fs::file_status status = fs::status(parent, ec);
            // "Not found" is the status type, not one errno: a regular file
            // standing in the parent chain (ENOTDIR) also means the directory
            // is missing, and creating it is what reports the failure.
            if (status.type() == fs::file_type::none)
                throw fs::filesystem_error("status", parent, ec);
            if (status.type() == fs::file_type::not_found) {
                std::error_code createError;
                fs::create_directories(parent, createError);
                if (createError) {
                    utils::Logger::instance().error("Cannot create output directory: {}", createError.message());
                    return false;
                }
            }
        }
        // Clip.MP4 gives .MP4, is lowered to .mp4 and looked up as mp4. A file named just .mp4
        // counts as having no extension and is refused.
        std::string extension = target.filename().extension().string();
        if (extension.empty())
            return false;
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        const std::string name = extension.substr(1);
        const auto formats = supportedContainerFormats();
        return std::find(formats.begin(), formats.end(), name) != formats.end();
    } catch (const std::exception& e) {
        utils::Logger::instance().error("Invalid output path: {}", e.what());
        return false;
    }
}

} // namespace av::recorder
