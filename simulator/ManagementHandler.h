// One appliance's side of the discovery and management protocol, without
// sockets: a decoded request in, the datagrams to send out. It keeps what the
// protocol remembers between requests (the last answers for retried requests,
// the sessions, the open upload ticket) and turns the fault modes into data:
// which datagrams go out, whether the answer goes twice or late. The poll
// loop (Management.cpp) carries that out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "sdk/wire/Wire.h"
#include "simulator/Appliance.h"

namespace vkr::sim {

namespace wire = sdk::wire;

// Where a request came from; network order, as it travels.
struct Peer {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const Peer&) const = default;
};

// The few things a request needs from the sockets; the poll loop provides
// them, tests give a fake.
class ManagementSockets {
public:
    virtual ~ManagementSockets() = default;
    // The address the appliance's own socket is bound to.
    virtual std::uint32_t boundAddress() const = 0;
    // Whether an appliance of this process (this one included) is bound there.
    virtual bool addressTaken(std::uint32_t address) const = 0;
    // Binds a socket at address, taken up once the answer has left from the
    // old one; false when it cannot be bound.
    virtual bool bindNewAddress(std::uint32_t address) = 0;
    // Opens the upload listener (or keeps the open one) for a while; its TCP
    // port, nothing when it cannot be opened.
    virtual std::optional<std::uint16_t> openUploadListener() = 0;
};

// What to send for one request, in order: the garbage, then the answer.
struct Reply {
    enum class Delivery {
        Once,
        Twice,  // duplicate-answer
        Late,   // late-answer: once, after the server's late-answer delay
    };
    std::vector<std::vector<std::uint8_t>> garbage;  // sent at once, ahead of the answer
    std::vector<std::uint8_t> answer;                // empty: nothing is sent
    Delivery delivery = Delivery::Once;
    // After SetIP: the appliance moves here once the answer has left.
    std::optional<std::uint32_t> moveTo;
};

class ManagementHandler {
public:
    ManagementHandler(Appliance& appliance, ManagementSockets& sockets,
                      std::uint32_t seed = std::random_device{}());

    // Whether a request that arrived is this appliance's to answer. On the
    // appliance's own socket (destination nothing): a search, or a request
    // naming its MAC. On the wildcard socket, sent to destination: a search
    // for its address, its subnet's broadcast or 255.255.255.255, or a
    // request naming its MAC (sent to an address it just left).
    bool isFor(const wire::Message& request, std::optional<std::uint32_t> destination) const;

    // Answers one request. A retried request (same id, peer and type) gets
    // the answer it got before and is not carried out again.
    Reply handle(const wire::Message& request, const Peer& peer);

    // For the upload receiver.
    bool hasSession(std::uint32_t token) const;
    // Whether an upload with this ticket and size was opened and not used yet.
    bool uploadExpected(std::uint32_t ticket, std::uint32_t size) const;
    // One upload per ticket.
    void ticketUsed() { upload_.ticket = 0; }

    Appliance& appliance() { return appliance_; }

private:
    // An answer already given, so that a retried request gets the same answer
    // instead of being carried out twice.
    struct Replay {
        std::uint32_t id;
        Peer peer;
        wire::Type type;
        std::vector<std::uint8_t> bytes;
    };
    struct Ticket {
        std::uint32_t ticket = 0;
        std::uint32_t size = 0;
    };
    // The answer to a request; nothing when it goes unanswered.
    struct Outcome {
        Outcome() = default;
        Outcome(std::optional<wire::Message> a, std::optional<std::uint32_t> to = std::nullopt)
            : answer(std::move(a)), moveTo(to) {}
        std::optional<wire::Message> answer;
        std::optional<std::uint32_t> moveTo;
    };

    const Replay* replayOf(const wire::Message& request, const Peer& peer) const;
    bool loseFirstCopy(const wire::Message& request, const Peer& peer);
    Outcome carryOut(const wire::Message& request);
    Reply deliver(const wire::Message& request, const Peer& peer, wire::Message answer,
                  std::optional<std::uint32_t> moveTo);
    std::vector<std::vector<std::uint8_t>> garbageFor(const wire::Message& answer);

    wire::Message search();
    wire::Message getIfConfig(const wire::Message& request);
    wire::Message getIpConfig(const wire::Message& request);
    std::optional<wire::Message> getName();
    wire::Message getEnvironmentMode();
    wire::Message getKernelInfo();
    wire::Message login(const wire::Message& request);
    wire::Message logout(const wire::Message& request);
    wire::Message setIpConfig(const wire::Message& request);
    Outcome setIp(const wire::Message& request);
    wire::Message setNetmask(const wire::Message& request);
    wire::Message setGateway(const wire::Message& request);
    wire::Message setName(const wire::Message& request);
    wire::Message upgradeOpen(const wire::Message& request);
    // The status a setter answers before it is carried out: not logged in,
    // refused by the setter-fails fault, or a bad parameter (valid false).
    std::int32_t setterStatus(const wire::Message& request, bool valid) const;

    std::uint32_t random32();

    Appliance& appliance_;
    ManagementSockets& sockets_;
    std::mt19937 rng_;
    std::deque<Replay> replays_;
    std::deque<std::pair<std::uint32_t, Peer>> dropped_;  // no-answer: requests lost once
    std::deque<std::uint32_t> sessions_;
    Ticket upload_;
};

}  // namespace vkr::sim
