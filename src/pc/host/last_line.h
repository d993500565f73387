#pragma once
// The visit log's end line that a door ending by a signal writes for itself.
//
// The orderly end line goes through the log, written on the host's loop. When a signal
// ends the program first (a second termination request, a crash), the
// handler writes an end line of its own, with async-signal-safe calls only:
// open, write, close, a datagram to the syslog socket. It names the signal
// and what the log head knows; the score is the door's, and is not there.
// The text it needs is prepared beforehand, here.
//
// One end line per process: the orderly one is claimed when it is queued,
// and the handler then waits a moment for the loop to deliver it instead
// of writing a second (a handler that runs on the loop's own thread waits
// that moment in vain, and writes its own).

#include <cstdint>
#include <string_view>

namespace pc::last_line {

enum class Destination : uint8_t { None, File, StandardError, Syslog };

// Where the log goes; from the log's constructor. stderrFd -1: nowhere.
void Arm(Destination destination, std::string_view path, int stderrFd);
// The line's start after the time and program ("node=1 dir=/bbs/node1 end
// caller=\"Jane\""), and when the visit started (seconds since the epoch),
// for its minutes. Called from the main flow while no signal is handled.
void SetHead(std::string_view head, int64_t startedAt);

// The orderly end line is about to be queued: false when a handler has
// written one already.
bool ClaimForQueue();
// The loop has handed the queued end line over.
void Delivered();

// From a signal handler: the end line, once, unless the orderly one is out.
void WriteFromHandler(int signal);

// The ISO 8601 time of seconds since the epoch, at zoneSeconds east of
// UTC, with async-signal-safe arithmetic: 2026-12-22T02:12:00+01:00. out
// gets 25 characters and a terminating zero.
void FormatEpochTime(int64_t seconds, long zoneSeconds, char out[32]);

}  // namespace pc::last_line
