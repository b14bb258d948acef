// The simulator's side of the configuration protocol: one client connection,
// as the appliance's per-connection handler runs it, fed arbitrary bytes.
//
// The connection reads a socket, so it is driven over a socketpair; no
// network is involved. The first input byte picks whether the harness logs in
// first (with the real challenge and digest, which the fuzzer cannot guess) so
// that the commands that need a login are reached too; the rest is the
// client's byte stream. Every frame the handler sends back must be one a client
// accepts, and what a client sets must stay within the appliance's limits.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "protocol/Messages.h"
#include "simulator/ConfigConnection.h"

namespace {

namespace proto = vkr::protocol;
using vkr::sim::Appliance;
using vkr::sim::ApplianceState;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The client's end of the connection, non-blocking: reads whatever the
// appliance sent, and gives back the frames seen so far.
struct ClientEnd {
    int fd;
    proto::FrameAssembler assembler;
    std::vector<proto::ApplianceMessage> received;
    bool closed = false;

    void pump(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            closed = true;
            return;
        }
        if (n < 0) {
            return;
        }
        assembler.feed({buffer, static_cast<std::size_t>(n)});
        while (auto frame = assembler.next()) {
            auto m = proto::decodeApplianceMessage(*frame);
            check(m.has_value());  // the appliance never sends a malformed frame
            received.push_back(std::move(*m));
        }
    }

    template <typename M>
    const M* await() {
        for (int i = 0; i < 200 && !closed; ++i) {
            for (const auto& m : received) {
                if (auto* x = std::get_if<M>(&m)) {
                    return x;
                }
            }
            pump(10);
        }
        return nullptr;
    }

    void sendAll(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty() && !closed) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
            pump(0);  // the appliance must not block on a full socket
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool loginFirst = (data[0] & 1) != 0;
    ApplianceState initial;
    initial.serialNumber = 7200;
    initial.hostname = "fuzz-clock";
    initial.password = (data[0] & 2) != 0 ? "" : "fuzz-pass";
    Appliance appliance(initial, {});
    vkr::sim::ConfigServerOptions options;
    // No streamed status during a run: only what the input asks for comes back.
    options.timeInterval = std::chrono::hours(1);
    options.debugInterval = std::chrono::hours(1);
    const std::atomic<bool> stopping{false};

    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::thread server([&] {
        vkr::sim::ConfigConnection(fds[1], appliance, options, std::chrono::steady_clock::now(),
                                   stopping)
            .run();
    });

    ClientEnd client{fds[0], {}, {}};
    if (loginFirst) {
        client.sendAll(proto::encodeChallengeRequest());
        const auto* challenge = client.await<proto::ChallengeMessage>();
        check(challenge != nullptr);
        client.sendAll(
            proto::encodeLoginResponse(proto::loginDigest(initial.password, challenge->challenge)));
        const auto* result = client.await<proto::LoginResultMessage>();
        check(result != nullptr && result->accepted);
        check(client.await<proto::PasswordStatusMessage>() != nullptr);
    }
    client.sendAll({data + 1, size - 1});
    ::shutdown(fds[0], SHUT_WR);
    while (!client.closed) {
        client.pump(100);
    }
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);

    const auto s = appliance.snapshot();
    check(s.password.size() < proto::kPasswordSize);
    check(!s.pendingPassword || s.pendingPassword->size() < proto::kPasswordSize);
    check(s.environmentMode == (s.committed.debug ? 1 : 0));
    return 0;
}
