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

    // Sign-in: failed attempts within loginWindowMs. Per user name and
    // address together (the tight bound) and per address: beyond either,
    // sign-in from that address (for that name) is refused without checking
    // the password until the window has passed. Per user name from all
    // addresses (the looser bound against a guess spread over many
    // addresses): beyond it, the name's password is checked at most once per
    // loginUserBackoffMs, so the real user is held up briefly, never locked out.
    int loginFailuresPerUserAndPeer = 5;
    int loginFailuresPerUser = 20;
    int loginUserBackoffMs = 2000;
    int loginFailuresPerPeer = 30;
    int loginWindowMs = 60000;

    // Publishing: while a stream lives, nginx-rtmp calls on_update every 10 s
    // (notify_update_timeout, as scripts/lib/env.sh configures it). A
    // broadcast with no word from the RTMP server for this long (its
    // on_publish or on_update) has ended without its on_publish_done: the
    // server died or lost it. The room is then no longer live.
    int publishSilenceMs = 30000;
};

} // namespace classroom
