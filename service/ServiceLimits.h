#pragma once

#include <QtGlobal>

namespace classroom {

// The bounds the service keeps under abuse. The defaults are the service's
// real limits (listed in the README); tests shrink them to reach a limit
// quickly. Values are read when they apply, so a change takes effect for the
// next connection, request or message.
struct ServiceLimits
{
    // HTTP: a request's head must arrive within this time of the connection
    // becoming idle (accepted, or its previous reply sent), and its body within
    // the same time again; otherwise the connection is closed (408 when part of
    // a request had come).
    int requestTimeoutMs = 10000;
    // Open connections (HTTP and chat sockets, closing ones included): in all,
    // and from one peer address. Connections over a cap get 503 and are closed.
    // The total stays below the usual limit of 1024 open files per process, so
    // that the cap, not a failing accept, is what a flood meets.
    int maxConnections = 768;
    int maxConnectionsPerPeer = 256;

    // Chat: output queued for one socket beyond this drops the socket (close
    // code 1008): a member that does not read cannot make the service hold
    // the room's traffic for it.
    qint64 maxPendingChatBytes = 1024 * 1024;
    // Chat messages per socket: a bucket of chatMessageBurst messages refilled
    // at chatMessagesPerMinute. Messages beyond it are dropped with one notice.
    int chatMessageBurst = 20;
    int chatMessagesPerMinute = 300;
    // A dropped or closing chat socket gets this long to take its close frame
    // before it is aborted.
    int chatCloseGraceMs = 5000;

    // Sign-in: failed attempts within loginWindowMs, per user name and per peer
    // address; beyond either, sign-in is refused without checking the password
    // until the window has passed.
    int loginFailuresPerUser = 5;
    int loginFailuresPerPeer = 30;
    int loginWindowMs = 60000;
};

} // namespace classroom
