/*
 * Decides, without touching sockets, whether a request is for one appliance and what it answers.
 * handle first replays a cached answer for a repeated id, type and peer. Under the no-answer fault
 * it may then drop the first copy; otherwise carryOut runs the request against the appliance
 * state. deliver stamps and encodes the answer, caches it, and applies the garbage, late and
 * duplicate faults. Setters need a session token from login, and address changes and upload
 * listeners go through ManagementSockets. The replay, dropped-request and session lists are deques
 * that keep only their newest entries.
 */
#include "simulator/ManagementHandler.h"

#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

#include "base/Ipv4.h"
#include "sdk/wire/FirmwareHeader.h"

namespace vkr::sim {

namespace {

// Size of both the replay cache and the list of dropped requests.
constexpr std::size_t kReplayEntries = 32;
// Number of login tokens kept; the ninth login forgets the oldest.
constexpr std::size_t kSessions = 8;
constexpr std::uint16_t kForeignProduct = 0xC11A;

namespace f = wire::field;

bool validNetmask(std::uint32_t networkOrder) {
    const std::uint32_t m = ntohl(networkOrder);
    const std::uint32_t inverted = ~m;
    return m != 0 && (inverted & (inverted + 1)) == 0;
}

bool interfaceOk(const wire::Message& request) {
    const auto i = request.values[f::Interface];
    return i == wire::kInterfaceOne || i == wire::kInterfaceAll;
}

wire::Message withStatus(std::int32_t status) {
    wire::Message answer;
    answer.status = status;
    return answer;
}

// Drops at most one entry from the front. Called after every single push, that is enough to hold
// the size at count.
template <typename T>
void keepLast(std::deque<T>& entries, std::size_t count) {
    if (entries.size() > count) {
        entries.pop_front();
    }
}

// A setter's answer: the change is made (and the state file rewritten) only
// when the checks let it through.
template <typename F>
wire::Message changeIf(Appliance& appliance, std::int32_t status, F&& change) {
    if (status == wire::StatusOk) {
        appliance.withState(std::forward<F>(change));
        appliance.changed();
    }
    return withStatus(status);
}

}  // namespace

ManagementHandler::ManagementHandler(Appliance& appliance, ManagementSockets& sockets,
                                     std::uint32_t seed)
    : appliance_(appliance), sockets_(sockets), rng_(seed) {}

bool ManagementHandler::isFor(const wire::Message& request,
                              std::optional<std::uint32_t> destination) const {
    const auto [address, netmask, mac] = appliance_.withState(
        [](ApplianceState& s) { return std::tuple(s.address, s.netmask, s.macAddress); });
    if (!wire::isZero(request.mac)) {
        return request.mac == mac;
    }
    if (request.type != wire::Type::Search) {
        return false;
    }
    // A broadcast reaches every appliance of the subnet it is for.
    return !destination || *destination == 0xFFFFFFFFu || *destination == (address | ~netmask) ||
           *destination == address;
}

Reply ManagementHandler::handle(const wire::Message& request, const Peer& peer) {
    // A retry of an answered request gets the same bytes without running it again. So a repeated
    // login opens no second session, no garbage is resent and no address move repeats.
    if (const Replay* replay = replayOf(request, peer)) {
        Reply reply;
        reply.answer = replay->bytes;
        return reply;
    }
    // Replayed requests never reach this fault.
    if (appliance_.hasFault(fault::NoAnswer) && loseFirstCopy(request, peer)) {
        return {};
    }
    Outcome outcome = carryOut(request);
    // No answer at all, for an Upload request or a getter made to fail.
    if (!outcome.answer) {
        return {};
    }
    return deliver(request, peer, std::move(*outcome.answer), outcome.moveTo);
}

const ManagementHandler::Replay* ManagementHandler::replayOf(const wire::Message& request,
                                                             const Peer& peer) const {
    for (const auto& r : replays_) {
        if (r.id == request.id && r.peer == peer && r.type == request.type) {
            return &r;
        }
    }
    return nullptr;
}

// Loses the first copy of every request; a retry gets through.
bool ManagementHandler::loseFirstCopy(const wire::Message& request, const Peer& peer) {
    // Keyed by id and peer only. Once 32 newer requests have been dropped, the same request is
    // lost again.
    const auto key = std::pair(request.id, peer);
    if (std::find(dropped_.begin(), dropped_.end(), key) != dropped_.end()) {
        return false;
    }
    dropped_.push_back(key);
    keepLast(dropped_, kReplayEntries);
    return true;
}

Reply ManagementHandler::deliver(const wire::Message& request, const Peer& peer,
                                 wire::Message answer, std::optional<std::uint32_t> moveTo) {
    // The answer echoes the request's type, id and session and carries this appliance's MAC, so
    // the client can match it to its request.
    answer.answer = true;
    answer.type = request.type;
    answer.id = request.id;
    answer.session = request.session;
    answer.mac = appliance_.withState([](ApplianceState& st) { return st.macAddress; });
    Reply reply;
    reply.answer = wire::encode(answer);
    // Cached under id, peer and type for replayOf; the 33rd entry pushes out the oldest.
    replays_.push_back({request.id, peer, request.type, reply.answer});
    keepLast(replays_, kReplayEntries);
    if (appliance_.hasFault(fault::Garbage)) {
        reply.garbage = garbageFor(answer);
    }
    // LateAnswer wins over DuplicateAnswer when both are set.
    if (appliance_.hasFault(fault::LateAnswer)) {
        reply.delivery = Reply::Delivery::Late;
    } else if (appliance_.hasFault(fault::DuplicateAnswer)) {
        reply.delivery = Reply::Delivery::Twice;
    }
    reply.moveTo = moveTo;
    return reply;
}

std::vector<std::vector<std::uint8_t>> ManagementHandler::garbageFor(const wire::Message& answer) {
    // Five variants: random noise, the answer one byte longer, with its first byte flipped, with
    // its version byte raised, and a well-formed answer with another id.
    std::vector<std::uint8_t> noise(24);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng_());
    }
    const auto bytes = wire::encode(answer);
    auto longer = bytes;
    longer.push_back(0);  // the length field no longer matches
    auto magic = bytes;
    magic[0] ^= 0xFF;
    auto version = bytes;
    version[4] = wire::kVersion + 1;
    wire::Message other = answer;
    other.id ^= 0x5A5A5A5Au;  // well formed, but not the answer to anything asked
    return {noise, longer, magic, version, wire::encode(other)};
}

// An Outcome built from a message alone carries no address move; only setIp names one. Upload
// yields an empty Outcome and so no answer.
ManagementHandler::Outcome ManagementHandler::carryOut(const wire::Message& request) {
    using wire::Type;
    switch (request.type) {
        case Type::Search:
            return {search()};
        case Type::GetIfConfig:
            return {getIfConfig(request)};
        case Type::GetIPConfig:
            return {getIpConfig(request)};
        case Type::GetName:
            return {getName()};
        case Type::GetEnvironmentMode:
            return {getEnvironmentMode()};
        case Type::GetKernelInfo:
            return {getKernelInfo()};
        case Type::Login:
            return {login(request)};
        case Type::Logout:
            return {logout(request)};
        case Type::SetIPConfig:
            return {setIpConfig(request)};
        case Type::SetIP:
            return setIp(request);
        case Type::SetNetmask:
            return {setNetmask(request)};
        case Type::SetGateway:
            return {setGateway(request)};
        case Type::SetName:
            return {setName(request)};
        case Type::UpgradeOpen:
            return {upgradeOpen(request)};
        case Type::Upload:
            break;  // only on the upload connection
    }
    return {};
}

wire::Message ManagementHandler::search() {
    wire::Message answer = withStatus(wire::StatusOk);
    const bool foreign = appliance_.hasFault(fault::ForeignProduct);
    appliance_.withState([&](ApplianceState& st) {
        answer.values[f::SoftwareVersion] = st.softwareVersion;
        // The foreign-product fault reports a different product code in place of the real one.
        answer.values[f::ProductCode] = foreign ? kForeignProduct : st.productCode;
        answer.values[f::Flags] =
            (st.dhcp ? wire::kFlagDhcp : 0) | (st.environmentMode != 0 ? wire::kFlagDebug : 0);
        answer.values[f::Address] = st.address;
        answer.values[f::Netmask] = st.netmask;
        answer.values[f::Gateway] = st.gateway;
        answer.text = st.hostname;
    });
    return answer;
}

wire::Message ManagementHandler::getIfConfig(const wire::Message& request) {
    if (!interfaceOk(request)) {
        return withStatus(wire::StatusBadParam);
    }
    wire::Message answer = withStatus(wire::StatusOk);
    appliance_.withState([&](ApplianceState& st) {
        answer.values[f::Link] = 1;
        answer.values[f::IfIndex] = wire::kInterfaceOne;
        answer.values[f::IfAddress] = st.address;
        answer.values[f::IfNetmask] = st.netmask;
        answer.values[f::IfGateway] = st.gateway;
    });
    return answer;
}

wire::Message ManagementHandler::getIpConfig(const wire::Message& request) {
    if (!interfaceOk(request)) {
        return withStatus(wire::StatusBadParam);
    }
    wire::Message answer = withStatus(wire::StatusOk);
    // 1 when DHCP is on, 0 otherwise.
    answer.values[0] = appliance_.withState([](ApplianceState& st) { return st.dhcp ? 1u : 0u; });
    return answer;
}

std::optional<wire::Message> ManagementHandler::getName() {
    if (appliance_.hasFault(fault::NameFails)) {
        return std::nullopt;
    }
    wire::Message answer = withStatus(wire::StatusOk);
    answer.text = appliance_.withState([](ApplianceState& st) { return st.hostname; });
    return answer;
}

wire::Message ManagementHandler::getEnvironmentMode() {
    wire::Message answer = withStatus(wire::StatusOk);
    answer.values[0] = static_cast<std::uint32_t>(
        appliance_.withState([](ApplianceState& st) { return st.environmentMode; }));
    return answer;
}

wire::Message ManagementHandler::getKernelInfo() {
    wire::Message answer = withStatus(wire::StatusOk);
    answer.blob = appliance_.withState([](ApplianceState& st) { return st.kernelInfo; });
    return answer;
}

wire::Message ManagementHandler::login(const wire::Message& request) {
    const bool accepted = appliance_.withState([&](ApplianceState& st) {
        // The password must match; with openManagement, an empty text is accepted too.
        return request.text == st.password || (st.openManagement && request.text.empty());
    });
    if (!accepted) {
        return withStatus(wire::StatusFail);
    }
    wire::Message answer = withStatus(wire::StatusOk);
    // The token is never 0, which hasSession treats as no session.
    answer.values[0] = random32();
    sessions_.push_back(answer.values[0]);
    keepLast(sessions_, kSessions);
    return answer;
}

wire::Message ManagementHandler::logout(const wire::Message& request) {
    if (!hasSession(request.session)) {
        return withStatus(wire::StatusNotLoggedIn);
    }
    std::erase(sessions_, request.session);
    return withStatus(wire::StatusOk);
}

// The checks run in order: a missing session wins over the setter fault, which wins over invalid
// values. So an unauthenticated, malformed request answers not-logged-in.
std::int32_t ManagementHandler::setterStatus(const wire::Message& request, bool valid) const {
    if (!hasSession(request.session)) {
        return wire::StatusNotLoggedIn;
    }
    if (appliance_.hasFault(fault::SetterFails)) {
        return wire::StatusFail;
    }
    return valid ? wire::StatusOk : wire::StatusBadParam;
}

wire::Message ManagementHandler::setIpConfig(const wire::Message& request) {
    const auto value = request.values[f::Value];
    // Only 0 and 1 are accepted for the DHCP setting.
    const auto status = setterStatus(request, interfaceOk(request) && value <= 1);
    return changeIf(appliance_, status, [&](ApplianceState& st) { st.dhcp = value != 0; });
}

ManagementHandler::Outcome ManagementHandler::setIp(const wire::Message& request) {
    const auto address = request.values[f::Value];
    const auto status = setterStatus(request, interfaceOk(request) && base::isUnicastHost(address));
    // A request for the current address answers without moving; a refused request also leaves here
    // with its status.
    if (status != wire::StatusOk || address == sockets_.boundAddress()) {
        return {withStatus(status)};
    }
    // Bound before the answer, so that "applied" is true when it is said.
    if (sockets_.addressTaken(address) || !sockets_.bindNewAddress(address)) {
        return {withStatus(wire::StatusFail)};
    }
    // The caller does the move itself, after the answer has been sent.
    return {withStatus(wire::StatusOk), address};
}

wire::Message ManagementHandler::setNetmask(const wire::Message& request) {
    const auto netmask = request.values[f::Value];
    const auto status = setterStatus(request, interfaceOk(request) && validNetmask(netmask));
    return changeIf(appliance_, status, [&](ApplianceState& st) { st.netmask = netmask; });
}

wire::Message ManagementHandler::setGateway(const wire::Message& request) {
    const auto gateway = request.values[f::Value];
    // A gateway of 0 is accepted, as is any unicast host.
    const bool valid = interfaceOk(request) && (gateway == 0 || base::isUnicastHost(gateway));
    const auto status = setterStatus(request, valid);
    return changeIf(appliance_, status, [&](ApplianceState& st) { st.gateway = gateway; });
}

wire::Message ManagementHandler::setName(const wire::Message& request) {
    const auto status = setterStatus(request, !request.text.empty());
    return changeIf(appliance_, status, [&](ApplianceState& st) { st.hostname = request.text; });
}

wire::Message ManagementHandler::upgradeOpen(const wire::Message& request) {
    if (!hasSession(request.session)) {
        return withStatus(wire::StatusNotLoggedIn);
    }
    const auto size = request.values[f::FileSize];
    // The size must cover the image header and leave at most kMaxPayload after it. The first test
    // keeps the subtraction from wrapping.
    if (size < wire::kImageHeaderSize || size - wire::kImageHeaderSize > wire::kMaxPayload) {
        return withStatus(wire::StatusBadParam);
    }
    const auto port = sockets_.openUploadListener();
    if (!port) {
        return withStatus(wire::StatusFail);
    }
    // A new ticket replaces any earlier one, so only the most recently opened upload is expected.
    upload_ = {random32(), size};
    wire::Message answer = withStatus(wire::StatusOk);
    answer.values[f::Ticket] = upload_.ticket;
    answer.values[f::UploadTcpPort] = *port;
    return answer;
}

bool ManagementHandler::hasSession(std::uint32_t token) const {
    return token != 0 && std::find(sessions_.begin(), sessions_.end(), token) != sessions_.end();
}

bool ManagementHandler::uploadExpected(std::uint32_t ticket, std::uint32_t size) const {
    // Ticket 0 never matches, since random32 never issues it.
    return upload_.ticket != 0 && ticket == upload_.ticket && size == upload_.size;
}

std::uint32_t ManagementHandler::random32() {
    std::uint32_t v = 0;
    // Redraws on 0, so session tokens and tickets are never 0.
    while (v == 0) {
        v = static_cast<std::uint32_t>(rng_());
    }
    return v;
}

}  // namespace vkr::sim
