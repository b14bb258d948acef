/*
 * Reads one datagram with recvmsg, taking the sender from msg_name and, when the socket has
 * IP_PKTINFO on, the destination and arrival interface from the control message that comes with
 * it.
 */
#include "base/Datagram.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace vkr::base {

bool enablePacketInfo(int fd) {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

std::optional<Datagram> receiveWithOrigin(int fd, std::span<std::uint8_t> buffer) {
    // Room for exactly one in_pktinfo control message, aligned as the cmsg macros require.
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
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
        return std::nullopt;
    }
    Datagram d;
    d.size = static_cast<std::size_t>(n);
    // Without MSG_TRUNC among the flags passed, n counts only the bytes copied, so size never
    // exceeds the buffer.
    d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    d.source = from.sin_addr.s_addr;
    d.sourcePort = from.sin_port;
    for (auto* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            d.destination = info.ipi_addr.s_addr;
            d.localAddress = info.ipi_spec_dst.s_addr;
            d.interfaceIndex = info.ipi_ifindex;
        }
    }
    return d;
}

}  // namespace vkr::base
