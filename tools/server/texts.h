/*
 * Each line break is the pair CR LF, since a raw terminal needs CR to go back to the first column
 * and LF to move down.
 */
#pragma once
// What callers read from the server itself. Plain ASCII, so every terminal
// shows it alike.

namespace server::text {

inline constexpr const char* Greeting = "\r\nWelcome to Kestrane's Hollow Trivia!\r\n";
// Ends without a line break, so the cursor stays after the colon and the name is typed on the same
// line.
inline constexpr const char* Prompt = "\r\nPlease enter your name: ";
inline constexpr const char* Busy = "All nodes are busy. Please call again later.\r\n";
inline constexpr const char* AddressFull =
    "Too many connections from your address. Please call again later.\r\n";
inline constexpr const char* TooFast =
    "Too many callers at once. Please call again in a minute.\r\n";
inline constexpr const char* TooManyWaiting =
    "Too many callers are waiting. Please call again in a minute.\r\n";
// The break in front moves off the prompt's line, where the cursor may still stand.
inline constexpr const char* NameTimedOut = "\r\nNo name was entered in time. Goodbye.\r\n";
inline constexpr const char* TooMuchInput = "\r\nThat is too much for a name. Goodbye.\r\n";
inline constexpr const char* Stopping =
    "\r\nThe trivia server is shutting down. Please call again later.\r\n";
inline constexpr const char* NotStarted =
    "\r\nSorry, the game could not be started. Please call again later.\r\n";
inline constexpr const char* EndedBadly = "\r\nSorry, the game ended unexpectedly.\r\n";

}  // namespace server::text
