/*
 * Defines the objects behind the categories declared in the header, one for the whole program
 * each. A category given no severity here starts with its debug lines enabled, unless logging
 * rules say otherwise.
 */
#include "player/PlayerLog.h"

Q_LOGGING_CATEGORY(lcPlayerController, "player.controller")
Q_LOGGING_CATEGORY(lcReadThread, "player.controller.ReadThread")
Q_LOGGING_CATEGORY(lcAudioDecodeThread, "player.controller.AudioDecodeThread")
Q_LOGGING_CATEGORY(lcVideoDecodeThread, "player.controller.VideoDecodeThread")
Q_LOGGING_CATEGORY(lcAudioPlayThread, "player.controller.AudioPlayThread")
Q_LOGGING_CATEGORY(lcVideoPlayThread, "player.controller.VideoPlayThread")
Q_LOGGING_CATEGORY(lcStartPlayThread, "player.controller.StartPlayThread")
// Debug lines off unless a rule turns them on.
Q_LOGGING_CATEGORY(lcPlayerTrace, "player.controller.trace", QtInfoMsg)
