// The library's side of the wire: one request and its answer with retries,
// and the broadcast search. Every call uses a socket of its own, so a late
// answer to an earlier request can never be taken for the answer to this one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "sdk/wire/Wire.h"

namespace vkr::sdk {

struct RetryOptions {
    std::uint32_t perTryMs = 500;
    std::uint32_t tries = 3;
};

// Where an answer came from and which local address it arrived on.
struct Origin {
    std::uint32_t source = 0;            // network order
    std::uint32_t interfaceAddress = 0;  // network order
};

// Sends request to address:port and waits for its answer, resending it after
// every per-try time-out. DSC_OK with the answer, DSC_E_TIMEOUT when all tries
// went unanswered, DSC_E_SOCKET when the socket failed.
std::int32_t transact(std::uint32_t address, std::uint16_t port, const wire::Message& request,
                      const RetryOptions& options, wire::Message& answer, Origin* origin = nullptr);

// Sends request to the broadcast address of every up, non-loopback IPv4
// interface, once per try, and hands every valid answer to onAnswer until the
// search window (per-try time-out x tries) ends. DSC_OK or DSC_E_SOCKET.
std::int32_t broadcast(std::uint16_t port, const wire::Message& request,
                       const RetryOptions& options,
                       const std::function<void(const wire::Message&, const Origin&)>& onAnswer);

}  // namespace vkr::sdk
