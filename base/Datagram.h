// One datagram received with where it came from and where it arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vkr::base {

struct Datagram {
    std::size_t size = 0;          // bytes placed in the buffer
    bool truncated = false;        // the datagram was longer than the buffer
    std::uint32_t source = 0;      // sender's address, network order
    std::uint16_t sourcePort = 0;  // network order
    // With IP_PKTINFO enabled on the socket (enablePacketInfo), else 0:
    std::uint32_t destination = 0;   // the address the datagram was sent to
    std::uint32_t localAddress = 0;  // the local interface address it came in on
    int interfaceIndex = 0;
};

// Asks the socket to report destination and interface with each datagram.
bool enablePacketInfo(int fd);

// Takes one waiting datagram without blocking. Nothing when none is waiting
// or the receive failed; errno then tells which (EAGAIN for none).
std::optional<Datagram> receiveWithOrigin(int fd, std::span<std::uint8_t> buffer);

}  // namespace vkr::base
