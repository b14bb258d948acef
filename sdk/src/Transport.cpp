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

#include "vuza_sdk.h"

namespace vkr::sdk {

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

bool prepare(const Socket& s, bool forBroadcast) {
    if (!s.ok()) {
        return false;
    }
    int on = 1;
    if (::setsockopt(s.fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        return false;
    }
    if (forBroadcast) {
        if (::setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            return false;
        }
        // A whole fleet answers at once; room for a few hundred answers.
        int size = 1 << 20;
        ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return true;
}

bool sendTo(const Socket& s, std::uint32_t address, std::uint16_t port,
            const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    const auto n = ::sendto(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(bytes.size());
}

enum class Received { Datagram, Nothing, Failed };

// Waits until deadline for one datagram that decodes; garbage is dropped.
Received receive(const Socket& s, Clock::time_point deadline, wire::Message& out, Origin& origin) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Received::Nothing;
        }
        pollfd p{s.fd(), POLLIN, 0};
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
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
        sockaddr_in from{};
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        const auto n = ::recvmsg(s.fd(), &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNREFUSED) {
                continue;
            }
            return Received::Failed;
        }
        // A datagram cut short by the buffer is not a datagram of ours.
        if ((msg.msg_flags & MSG_TRUNC) != 0) {
            continue;
        }
        if (wire::decode({buffer.data(), static_cast<std::size_t>(n)}, out) !=
            wire::DecodeError::None) {
            continue;
        }
        origin.source = from.sin_addr.s_addr;
        origin.interfaceAddress = 0;
        for (auto* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                origin.interfaceAddress = info.ipi_spec_dst.s_addr;
            }
        }
        return Received::Datagram;
    }
}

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
    Socket s;
    if (!prepare(s, false)) {
        return DSC_E_SOCKET;
    }
    auto bytes = wire::encode(request);
    // A login request carries the password: wiped before the heap gets it back.
    struct WipeOnReturn {
        std::vector<std::uint8_t>& bytes;
        ~WipeOnReturn() { ::explicit_bzero(bytes.data(), bytes.size()); }
    } wipe{bytes};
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
    Socket s;
    if (!prepare(s, true)) {
        return DSC_E_SOCKET;
    }
    const auto bytes = wire::encode(request);
    for (std::uint32_t i = 0; i < options.tries; ++i) {
        // Interfaces may come and go during a long search; look again each try.
        const auto targets = broadcastAddresses();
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
            if (wire::answers(request, answer)) {
                onAnswer(answer, from);
            }
        }
    }
    return DSC_OK;
}

}  // namespace vkr::sdk
