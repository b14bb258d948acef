// A bare client of the configuration protocol for tests: a blocking TCP
// socket, the shared frame codec and deadlines instead of sleeps. It does
// nothing on its own; a test sends and reads exactly the frames it wants.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/Messages.h"

namespace vkr::test {

using namespace std::chrono_literals;

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connect(const std::string& address, std::uint16_t port = protocol::kPort);
    void close();
    bool send(const protocol::Bytes& bytes);

    // The next whole frame, or nothing on time-out or when the peer closed.
    std::optional<protocol::Frame> nextFrame(std::chrono::milliseconds timeout = 3s);
    // The next frame that decodes as an appliance message.
    std::optional<protocol::ApplianceMessage> nextMessage(std::chrono::milliseconds timeout = 3s);
    // Skips messages of other kinds until one of kind T arrives.
    template <typename T>
    std::optional<T> waitFor(std::chrono::milliseconds timeout = 3s);

    // Sends ChallengeRequest and waits for the challenge.
    std::optional<std::string> requestChallenge(std::chrono::milliseconds timeout = 3s);
    // Challenge, response with this password, LoginResult: its verdict, or
    // nothing when no LoginResult came.
    std::optional<bool> login(const std::string& password, std::chrono::milliseconds timeout = 3s);

    // True once the appliance closed the connection.
    bool peerClosed() const { return peerClosed_; }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    // How many receive calls delivered data.
    std::uint64_t receives() const { return receives_; }
    const protocol::FrameAssembler& assembler() const { return assembler_; }

private:
    int fd_ = -1;
    bool peerClosed_ = false;
    std::uint64_t bytesReceived_ = 0;
    std::uint64_t receives_ = 0;
    protocol::FrameAssembler assembler_;
};

template <typename T>
std::optional<T> RawClient::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto message = nextMessage(left);
        if (!message) {
            return std::nullopt;
        }
        if (auto* m = std::get_if<T>(&*message)) {
            return *m;
        }
    }
}

}  // namespace vkr::test
