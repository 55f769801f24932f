#pragma once

#include "network/HttpResponse.h"

#include <QString>

// Bounds on what a widget is given to show: laying out a text costs time in
// proportion to its length on every paint, and a service or a chat peer may
// send megabytes in one field.
namespace DisplayText {

constexpr int MaxNameChars = 200;       // a room or user name
constexpr int MaxTipChars = 500;        // a toast's message
constexpr int MaxChatLineChars = 4000;  // one chat line

// The text, or its first maxChars characters followed by "…".
QString clip(const QString &text, int maxChars);

// What a refused reply tells the user: the service's msg, or, when it gave
// none (empty, blank or not a text), a fixed text naming the code.
QString replyMessage(const HttpResponse &reply);

} // namespace DisplayText
