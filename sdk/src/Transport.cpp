/*
 * Carries management requests over UDP to the appliances. Each call opens its own socket with
 * packet information turned on, encodes the request once, sends it again on every try and collects
 * answers with receive until that try's deadline. transact waits for the one answer that matches
 * its request and comes from its target; broadcast sends to every subnet broadcast address that
 * broadcastAddresses finds and passes on every matching answer until the last try ends.
 * Undecodable and truncated datagrams are dropped and never end a wait.
 */
#include "sdk/src/Transport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Datagram.h"
#include "base/Secret.h"
#include "base/UniqueFd.h"
#include "vuza_sdk.h"

namespace vkr::sdk {

namespace {

using Clock = std::chrono::steady_clock;

// A socket of the library's own: one per call.
base::UniqueFd openSocket() {
    // SOCK_CLOEXEC keeps the descriptor out of child processes started while a call is running.
    return base::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// Fails for a socket that could not be opened, so callers check only this result.
bool prepare(const base::UniqueFd& s, bool forBroadcast) {
    if (!s || !base::enablePacketInfo(s.get())) {
        return false;
    }
    if (forBroadcast) {
        const int on = 1;
        // The larger receive buffer is only asked for; if the system refuses, the search still
        // runs, but answers that pile up may be lost.
        if (::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            return false;
        }
        // A whole fleet answers at once; room for a few hundred answers.
        int size = 1 << 20;
        ::setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return true;
}

bool sendTo(const base::UniqueFd& s, std::uint32_t address, std::uint16_t port,
            const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    const auto n = ::sendto(s.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A datagram sent only in part counts as a failure, just like an error from sendto.
    return n == static_cast<ssize_t>(bytes.size());
}

enum class Received { Datagram, Nothing, Failed };

// Waits until deadline for one datagram that decodes; garbage is dropped.
Received receive(const base::UniqueFd& s, Clock::time_point deadline, wire::Message& out,
                 Origin& origin) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Received::Nothing;
        }
        pollfd p{s.get(), POLLIN, 0};
        // The extra millisecond makes up for the truncating cast: with 1.6 ms left the wait is 2
        // ms and not 1 ms, so poll does not wake just short of the deadline and spin; a time-out
        // loops back to the deadline check.
        const int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Received::Failed;
        }
        if (r == 0) {
            continue;
        }
        std::array<std::uint8_t, wire::kMaxDatagram> buffer;
        const auto d = base::receiveWithOrigin(s.get(), buffer);
        // A refused port from an earlier send can surface as ECONNREFUSED on a UDP socket; it,
        // like a spurious wake-up, only means waiting on.
        if (!d) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNREFUSED) {
                continue;
            }
            return Received::Failed;
        }
        // A datagram cut short by the buffer is not a datagram of ours.
        if (d->truncated ||
            wire::decode({buffer.data(), d->size}, out) != wire::DecodeError::None) {
            continue;
        }
        origin.source = d->source;
        origin.interfaceAddress = d->localAddress;
        return Received::Datagram;
    }
}

// Returns nothing when the interface list cannot be read, which broadcast then treats as having no
// targets.
std::vector<std::uint32_t> broadcastAddresses() {
    std::vector<std::uint32_t> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (auto* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            i->ifa_netmask == nullptr) {
            continue;
        }
        const unsigned flags = i->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_BROADCAST) == 0) {
            continue;
        }
        const auto address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        const auto netmask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        // The subnet's own broadcast address, whatever the interface was told.
        const std::uint32_t b = address | ~netmask;
        bool known = false;
        for (auto x : out) {
            known = known || x == b;
        }
        // Two addresses on the same subnet give the same broadcast address, which is sent to once.
        if (!known) {
            out.push_back(b);
        }
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace

std::int32_t transact(std::uint32_t address, std::uint16_t port, const wire::Message& request,
                      const RetryOptions& options, wire::Message& answer, Origin* origin) {
    const base::UniqueFd s = openSocket();
    if (!prepare(s, false)) {
        return DSC_E_SOCKET;
    }
    auto bytes = wire::encode(request);
    // A login request carries the password: wiped before the heap gets it back.
    const base::WipeOnExit wipe(bytes);
    // Each try sends the same bytes with the same id, and an answer to any earlier try is still
    // accepted.
    for (std::uint32_t i = 0; i < options.tries; ++i) {
        if (!sendTo(s, address, port, bytes)) {
            return DSC_E_SOCKET;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(options.perTryMs);
        for (;;) {
            Origin from;
            const auto r = receive(s, deadline, answer, from);
            if (r == Received::Failed) {
                return DSC_E_SOCKET;
            }
            if (r == Received::Nothing) {
                break;
            }
            // An appliance answers from the address it was asked at; whatever
            // comes from elsewhere is not its answer, however well it matches.
            if (from.source == address && wire::answers(request, answer)) {
                if (origin != nullptr) {
                    *origin = from;
                }
                return DSC_OK;
            }
        }
    }
    return DSC_E_TIMEOUT;
}

std::int32_t broadcast(std::uint16_t port, const wire::Message& request,
                       const RetryOptions& options,
                       const std::function<void(const wire::Message&, const Origin&)>& onAnswer) {
    const base::UniqueFd s = openSocket();
    if (!prepare(s, true)) {
        return DSC_E_SOCKET;
    }
    const auto bytes = wire::encode(request);
    for (std::uint32_t i = 0; i < options.tries; ++i) {
        // Interfaces may come and go during a long search; look again each try.
        const auto targets = broadcastAddresses();
        // With no interface to send to, the try counts as sent: the search waits out its window
        // and ends with DSC_OK and no answers.
        bool sent = targets.empty();
        for (auto target : targets) {
            // One interface refusing (no route, down since) does not end the search.
            sent = sendTo(s, target, port, bytes) || sent;
        }
        if (!sent) {
            return DSC_E_SOCKET;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(options.perTryMs);
        for (;;) {
            wire::Message answer;
            Origin from;
            const auto r = receive(s, deadline, answer, from);
            if (r == Received::Failed) {
                return DSC_E_SOCKET;
            }
            if (r == Received::Nothing) {
                break;
            }
            // The source is not checked here, since answers to a broadcast come from addresses not
            // known in advance.
            if (wire::answers(request, answer)) {
                onAnswer(answer, from);
            }
        }
    }
    return DSC_OK;
}

}  // namespace vkr::sdk
