/*
 * Implements the test client's blocking TCP side: connect opens an IPv4 socket, send pushes whole
 * buffers, and reads go through one FrameAssembler that keeps bytes across calls. nextFrame is the
 * only place that receives. nextMessage and the header's waitFor add decoding and filtering by
 * kind on top of it, each with one deadline shared by all its retries rather than restarted.
 * requestChallenge and login chain these into the challenge-response exchange. close resets the
 * socket, the peer-closed flag and the assembler, but leaves the byte and receive counters.
 */
#include "tests/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vkr::test {

namespace proto = vkr::protocol;

RawClient::~RawClient() {
    close();
}

// Closes any earlier connection first, so one RawClient can be reused; a text that is not a dotted
// quad, or a refused connect, leaves fd_ at -1 and returns false.
bool RawClient::connect(const std::string& address, std::uint16_t port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close();
        return false;
    }
    return true;
}

void RawClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    peerClosed_ = false;
    // Replacing the assembler drops any partial frame, so bytes from one connection never join a
    // frame from the next.
    assembler_ = proto::FrameAssembler{};
}

// Loops because a stream send may take only part of the buffer; MSG_NOSIGNAL turns a closed peer
// into an error return instead of a SIGPIPE. An empty buffer returns true only while connected.
bool RawClient::send(const proto::Bytes& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

// Frames already buffered are handed out before the socket is checked, so a frame that arrived
// together with the peer's close is still returned. The time left is recomputed each round: a 3 s
// timeout with 2.9 s already spent polls for at most 100 ms.
std::optional<proto::Frame> RawClient::nextFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto frame = assembler_.next()) {
            return frame;
        }
        if (fd_ < 0 || peerClosed_) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready <= 0) {
            continue;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of stream and a receive error both mark the peer closed; the loop goes round once
        // more so that any complete frame still in the assembler comes out first.
        if (n <= 0) {
            peerClosed_ = true;
            continue;
        }
        ++receives_;
        bytesReceived_ += static_cast<std::uint64_t>(n);
        assembler_.feed({buffer, static_cast<std::size_t>(n)});
    }
}

// A frame that does not decode is dropped, and the next one is awaited under the same deadline.
// max keeps an overrun deadline from giving a negative time-out, and with zero nextFrame returns
// only frames already buffered.
std::optional<proto::ApplianceMessage> RawClient::nextMessage(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto frame = nextFrame(std::max(left, std::chrono::milliseconds(0)));
        if (!frame) {
            return std::nullopt;
        }
        if (auto message = proto::decodeApplianceMessage(*frame)) {
            return message;
        }
    }
}

std::optional<std::string> RawClient::requestChallenge(std::chrono::milliseconds timeout) {
    if (!send(proto::encodeChallengeRequest())) {
        return std::nullopt;
    }
    auto challenge = waitFor<proto::ChallengeMessage>(timeout);
    if (!challenge) {
        return std::nullopt;
    }
    return challenge->challenge;
}

std::optional<bool> RawClient::login(const std::string& password,
                                     std::chrono::milliseconds timeout) {
    auto challenge = requestChallenge(timeout);
    // The digest is made from the challenge just received, so every login uses a fresh challenge.
    // A failed send, a missing challenge or a missing LoginResult gives nullopt, unlike a rejected
    // login, which gives false.
    if (!challenge || !send(proto::encodeLoginResponse(proto::loginDigest(password, *challenge)))) {
        return std::nullopt;
    }
    auto result = waitFor<proto::LoginResultMessage>(timeout);
    if (!result) {
        return std::nullopt;
    }
    return result->accepted;
}

}  // namespace vkr::test
