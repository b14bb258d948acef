// Whole sends and writes: a short send or write is continued, an interrupted
// one retried, until every byte went out or the descriptor failed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace vkr::base {

using Bytes = std::span<const std::uint8_t>;

inline Bytes asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Sends all of bytes on a blocking socket (no SIGPIPE); false when the socket
// failed or its send time-out ran out, errno telling why.
bool sendAll(int fd, Bytes bytes);

enum class IoResult { Done, TimedOut, Failed };

// Sends all of bytes on a socket, waiting for room while it is full, until
// deadline. For non-blocking sockets as much as for blocking ones.
IoResult sendAll(int fd, Bytes bytes, std::chrono::steady_clock::time_point deadline);

// Waits until fd has one of events (POLLIN, POLLOUT) or deadline passes.
IoResult waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Writes all of bytes to a file: at the current position, or at offset.
bool writeAll(int fd, Bytes bytes);
bool writeAllAt(int fd, Bytes bytes, off_t offset);

}  // namespace vkr::base
