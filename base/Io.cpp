/*
 * Loops around send, write and pwrite until every byte is taken. The plain variants share whole(),
 * which retries EINTR and stops at the first error or zero-byte call; the deadline variant sends
 * without blocking and waits in waitFor's poll whenever the socket is full, so it never waits past
 * the deadline.
 */
#include "base/Io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vkr::base {

using Clock = std::chrono::steady_clock;

namespace {

// Runs op on what is left until it has taken every byte: op gives what one
// call took (as send and write do); an interrupted call is repeated, and
// false comes back at the first failure or end.
template <typename Op>
bool whole(Bytes bytes, Op op) {
    while (!bytes.empty()) {
        const ssize_t n = op(bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero return means no progress; treating it as failure keeps the loop from spinning
        // forever.
        if (n <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool sendAll(int fd, Bytes bytes) {
    return whole(bytes, [fd](Bytes b) { return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); });
}

IoResult waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed each round so that EINTR retries do not stretch the wait; it rounds down, so
        // 0.9 ms left already counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return IoResult::TimedOut;
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        // Error or hang-up events count too; the send that follows then reports the failure.
        if (r > 0) {
            return IoResult::Done;
        }
        if (r < 0 && errno != EINTR) {
            return IoResult::Failed;
        }
    }
}

IoResult sendAll(int fd, Bytes bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (const auto r = waitFor(fd, POLLOUT, deadline); r != IoResult::Done) {
                return r;
            }
            continue;
        }
        return IoResult::Failed;
    }
    return IoResult::Done;
}

bool writeAll(int fd, Bytes bytes) {
    return whole(bytes, [fd](Bytes b) { return ::write(fd, b.data(), b.size()); });
}

bool writeAllAt(int fd, Bytes bytes, off_t offset) {
    return whole(bytes, [fd, &offset](Bytes b) {
        const ssize_t n = ::pwrite(fd, b.data(), b.size(), offset);
        // pwrite leaves the file position alone, so offset moves itself: 10 bytes at 100 with a
        // 4-byte first write continue as 6 bytes at 104.
        offset += n > 0 ? n : 0;
        return n;
    });
}

}  // namespace vkr::base
