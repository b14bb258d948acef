#include "simulator/Management.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <thread>

#include "sdk/wire/Wire.h"
#include "simulator/FirmwareImage.h"

namespace vkr::sim {

namespace wire = sdk::wire;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReplayEntries = 32;
constexpr std::size_t kSessions = 8;
constexpr std::uint16_t kForeignProduct = 0xC11A;

struct Peer {
    std::uint32_t address = 0;  // network order
    std::uint16_t port = 0;     // network order
    bool operator==(const Peer&) const = default;
};

// An answer already given, so that a retried request gets the same answer
// instead of being carried out twice.
struct Replay {
    std::uint32_t id;
    Peer peer;
    wire::Type type;
    std::vector<std::uint8_t> bytes;
};

struct UploadTicket {
    int listenFd = -1;
    std::uint32_t ticket = 0;
    std::uint32_t size = 0;
    Clock::time_point expires;
};

struct UploadConnection {
    int fd = -1;
    std::size_t appliance = 0;
    std::array<std::uint8_t, wire::kHeaderSize + 8 + 8> preambleBytes{};
    std::size_t preambleHave = 0;
    wire::Message preamble;
    std::uint32_t received = 0;  // image bytes so far
    std::array<std::uint8_t, wire::kShaSize> digest{};
    std::size_t digestHave = 0;
    sha256_ctx sha{};
    std::optional<ImageVerifier> verifier;
    Clock::time_point lastActivity;
};

struct Deferred {
    Clock::time_point due;
    std::size_t appliance;
    Peer peer;
    std::vector<std::uint8_t> bytes;
};

// A new address whose socket is already bound, taken up once the answer left.
struct Move {
    std::uint32_t address;
    int fd;
};

struct Served {
    Appliance* appliance = nullptr;
    int fd = -1;  // bound to the appliance's address
    std::uint32_t boundAddress = 0;
    std::deque<Replay> replays;
    std::deque<std::pair<std::uint32_t, Peer>> dropped;  // no-answer: requests already lost once
    std::deque<std::uint32_t> sessions;
    UploadTicket upload;
};

int bindUdp(std::uint32_t address, std::uint16_t port, bool wildcard, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (wildcard) {
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        error = std::string("cannot bind UDP ") + text + ":" + std::to_string(port) + ": " +
                std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenTcp(std::uint32_t address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool validNetmask(std::uint32_t networkOrder) {
    const std::uint32_t m = ntohl(networkOrder);
    const std::uint32_t inverted = ~m;
    return m != 0 && (inverted & (inverted + 1)) == 0;
}

bool validHostAddress(std::uint32_t networkOrder) {
    const std::uint32_t a = ntohl(networkOrder);
    return a != 0 && a != 0xFFFFFFFFu && (a >> 28) != 0xE;
}

}  // namespace

struct ManagementServer::State {
    std::vector<Appliance*> appliances;
    ManagementOptions options;

    std::vector<Served> served;
    int wildcardFd = -1;
    int wakeFd = -1;
    std::vector<UploadConnection> uploads;
    std::vector<Deferred> deferred;
    std::thread thread;
    std::mt19937 rng{std::random_device{}()};

    bool start(std::string& error);
    void stop();
    void run();

    void receive(int fd, std::optional<std::size_t> owner);
    void dispatch(std::size_t index, const wire::Message& request, const Peer& peer);
    wire::Message handle(std::size_t index, const wire::Message& request, bool& silent,
                         std::optional<Move>& moveTo);
    void send(std::size_t index, const Peer& peer, const std::vector<std::uint8_t>& bytes);
    void sendGarbage(std::size_t index, const Peer& peer, const wire::Message& answer);
    bool hasSession(Served& s, std::uint32_t token) const;
    void moveAddress(std::size_t index, const Move& move);

    void openUpload(std::size_t index, const wire::Message& request, wire::Message& answer);
    void acceptUpload(std::size_t index);
    // False once the connection is finished or dropped.
    bool serviceUpload(UploadConnection& c);
    void finishUpload(UploadConnection& c, std::int32_t status, std::uint32_t version);

    std::uint32_t random32() {
        std::uint32_t v = 0;
        while (v == 0) {
            v = static_cast<std::uint32_t>(rng());
        }
        return v;
    }
};

ManagementServer::ManagementServer(std::vector<Appliance*> appliances, ManagementOptions options)
    : state_(std::make_unique<State>()) {
    state_->appliances = std::move(appliances);
    state_->options = options;
}

ManagementServer::~ManagementServer() {
    stop();
}

bool ManagementServer::start(std::string& error) {
    return state_->start(error);
}

void ManagementServer::stop() {
    state_->stop();
}

bool ManagementServer::State::start(std::string& error) {
    if (thread.joinable()) {
        return true;
    }
    for (Appliance* a : appliances) {
        Served s;
        s.appliance = a;
        s.boundAddress = a->withState([](ApplianceState& st) { return st.address; });
        s.fd = bindUdp(s.boundAddress, options.udpPort, false, error);
        served.push_back(std::move(s));
        if (served.back().fd < 0) {
            stop();
            return false;
        }
    }
    wildcardFd = bindUdp(htonl(INADDR_ANY), options.udpPort, true, error);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wildcardFd < 0 || wakeFd < 0) {
        if (wakeFd < 0) {
            error = std::string("eventfd: ") + std::strerror(errno);
        }
        stop();
        return false;
    }
    thread = std::thread([this] { run(); });
    return true;
}

void ManagementServer::State::stop() {
    if (thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        thread.join();
    }
    for (auto& s : served) {
        closeFd(s.fd);
        closeFd(s.upload.listenFd);
    }
    served.clear();
    for (auto& c : uploads) {
        closeFd(c.fd);
    }
    uploads.clear();
    deferred.clear();
    closeFd(wildcardFd);
    closeFd(wakeFd);
}

void ManagementServer::State::run() {
    enum Kind { Wake, Wildcard, Unicast, Listener, Upload };
    std::vector<pollfd> fds;
    std::vector<std::pair<Kind, std::size_t>> what;
    for (;;) {
        fds.clear();
        what.clear();
        const auto add = [&](int fd, Kind kind, std::size_t index) {
            fds.push_back({fd, POLLIN, 0});
            what.emplace_back(kind, index);
        };
        add(wakeFd, Wake, 0);
        add(wildcardFd, Wildcard, 0);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < served.size(); ++i) {
            add(served[i].fd, Unicast, i);
            auto& up = served[i].upload;
            if (up.listenFd >= 0 && now >= up.expires) {
                closeFd(up.listenFd);
            }
            if (up.listenFd >= 0) {
                add(up.listenFd, Listener, i);
            }
        }
        for (std::size_t i = 0; i < uploads.size(); ++i) {
            add(uploads[i].fd, Upload, i);
        }
        // Sleep until the next late answer or idle check is due.
        int timeout = uploads.empty() ? -1 : 1000;
        for (const auto& d : deferred) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
            const int wait = static_cast<int>(std::max<long long>(ms, 0) + 1);
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        for (const auto& s : served) {
            if (s.upload.listenFd >= 0) {
                timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            return;
        }
        std::vector<std::size_t> finished;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const auto [kind, index] = what[i];
            switch (kind) {
                case Wake:
                    return;
                case Wildcard:
                    receive(wildcardFd, std::nullopt);
                    break;
                case Unicast:
                    receive(served[index].fd, index);
                    break;
                case Listener:
                    acceptUpload(index);
                    break;
                case Upload:
                    if (!serviceUpload(uploads[index])) {
                        finished.push_back(index);
                    }
                    break;
            }
        }
        const auto later = Clock::now();
        for (auto& c : uploads) {
            if (c.fd >= 0 &&
                later - c.lastActivity > std::chrono::milliseconds(options.uploadIdleMs)) {
                closeFd(c.fd);
            }
        }
        std::erase_if(uploads, [](const UploadConnection& c) { return c.fd < 0; });
        // Late answers that are due, in the order they were given.
        std::vector<Deferred> due;
        std::erase_if(deferred, [&](Deferred& d) {
            if (d.due <= later) {
                due.push_back(std::move(d));
                return true;
            }
            return false;
        });
        for (const auto& d : due) {
            if (d.appliance < served.size()) {
                send(d.appliance, d.peer, d.bytes);
            }
        }
    }
}

void ManagementServer::State::receive(int fd, std::optional<std::size_t> owner) {
    // Drain what is there; the socket is non-blocking.
    for (int budget = 0; budget < 64; ++budget) {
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
        const auto n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            return;
        }
        wire::Message request;
        if ((msg.msg_flags & MSG_TRUNC) != 0 ||
            wire::decode({buffer.data(), static_cast<std::size_t>(n)}, request) !=
                wire::DecodeError::None ||
            request.answer) {
            continue;
        }
        const Peer peer{from.sin_addr.s_addr, from.sin_port};
        if (owner) {
            if (wire::isZero(request.mac)
                    ? request.type == wire::Type::Search
                    : request.mac == served[*owner].appliance->withState(
                                         [](ApplianceState& s) { return s.macAddress; })) {
                dispatch(*owner, request, peer);
            }
            continue;
        }
        std::uint32_t destination = 0;
        for (auto* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = info.ipi_addr.s_addr;
            }
        }
        for (std::size_t i = 0; i < served.size(); ++i) {
            const auto [address, netmask, mac] = served[i].appliance->withState(
                [](ApplianceState& s) { return std::tuple(s.address, s.netmask, s.macAddress); });
            if (wire::isZero(request.mac)) {
                // A search: a broadcast reaches every appliance of the subnet it is for.
                const bool forMe = destination == 0xFFFFFFFFu ||
                                   destination == (address | ~netmask) || destination == address;
                if (request.type == wire::Type::Search && forMe) {
                    dispatch(i, request, peer);
                }
            } else if (request.mac == mac) {
                // A request to an address the appliance just left.
                dispatch(i, request, peer);
            }
        }
    }
}

void ManagementServer::State::send(std::size_t index, const Peer& peer,
                                   const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = peer.port;
    to.sin_addr.s_addr = peer.address;
    ::sendto(served[index].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ManagementServer::State::sendGarbage(std::size_t index, const Peer& peer,
                                          const wire::Message& answer) {
    std::vector<std::uint8_t> noise(24);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    send(index, peer, noise);
    auto bytes = wire::encode(answer);
    auto longer = bytes;
    longer.push_back(0);  // the length field no longer matches
    send(index, peer, longer);
    auto magic = bytes;
    magic[0] ^= 0xFF;
    send(index, peer, magic);
    auto version = bytes;
    version[4] = wire::kVersion + 1;
    send(index, peer, version);
    wire::Message other = answer;
    other.id ^= 0x5A5A5A5Au;  // well formed, but not the answer to anything asked
    send(index, peer, wire::encode(other));
}

void ManagementServer::State::dispatch(std::size_t index, const wire::Message& request,
                                       const Peer& peer) {
    Served& s = served[index];
    Appliance& a = *s.appliance;
    for (const auto& r : s.replays) {
        if (r.id == request.id && r.peer == peer && r.type == request.type) {
            send(index, peer, r.bytes);
            return;
        }
    }
    if (a.hasFault(fault::NoAnswer)) {
        const auto key = std::pair(request.id, peer);
        if (std::find(s.dropped.begin(), s.dropped.end(), key) == s.dropped.end()) {
            // Lose the first copy of every request; a retry gets through.
            s.dropped.push_back(key);
            if (s.dropped.size() > kReplayEntries) {
                s.dropped.pop_front();
            }
            return;
        }
    }
    bool silent = false;
    std::optional<Move> moveTo;
    wire::Message answer = handle(index, request, silent, moveTo);
    if (silent) {
        return;
    }
    answer.answer = true;
    answer.type = request.type;
    answer.id = request.id;
    answer.session = request.session;
    answer.mac = a.withState([](ApplianceState& st) { return st.macAddress; });
    const auto bytes = wire::encode(answer);
    s.replays.push_back({request.id, peer, request.type, bytes});
    if (s.replays.size() > kReplayEntries) {
        s.replays.pop_front();
    }
    if (a.hasFault(fault::Garbage)) {
        sendGarbage(index, peer, answer);
    }
    if (a.hasFault(fault::LateAnswer)) {
        deferred.push_back(
            {Clock::now() + std::chrono::milliseconds(options.lateAnswerMs), index, peer, bytes});
    } else {
        send(index, peer, bytes);
        if (a.hasFault(fault::DuplicateAnswer)) {
            send(index, peer, bytes);
        }
    }
    // The answer leaves from the old address; the move comes after it.
    if (moveTo) {
        moveAddress(index, *moveTo);
    }
}

bool ManagementServer::State::hasSession(Served& s, std::uint32_t token) const {
    return token != 0 && std::find(s.sessions.begin(), s.sessions.end(), token) != s.sessions.end();
}

void ManagementServer::State::moveAddress(std::size_t index, const Move& move) {
    Served& s = served[index];
    closeFd(s.fd);
    s.fd = move.fd;
    s.boundAddress = move.address;
    closeFd(s.upload.listenFd);
    s.appliance->setAddress(move.address);
    s.appliance->changed();
}

wire::Message ManagementServer::State::handle(std::size_t index, const wire::Message& request,
                                              bool& silent, std::optional<Move>& moveTo) {
    Served& s = served[index];
    Appliance& a = *s.appliance;
    namespace f = wire::field;
    wire::Message answer;
    answer.status = wire::StatusOk;
    const auto interfaceOk = [&] {
        const auto i = request.values[f::Interface];
        return i == wire::kInterfaceOne || i == wire::kInterfaceAll;
    };
    const auto setter = [&]() -> bool {
        if (!hasSession(s, request.session)) {
            answer.status = wire::StatusNotLoggedIn;
            return false;
        }
        if (a.hasFault(fault::SetterFails)) {
            answer.status = wire::StatusFail;
            return false;
        }
        return true;
    };
    const auto changed = [&](auto&& apply) {
        a.withState(apply);
        a.changed();
    };
    switch (request.type) {
        case wire::Type::Search:
            a.withState([&](ApplianceState& st) {
                answer.values[f::SoftwareVersion] = st.softwareVersion;
                answer.values[f::ProductCode] =
                    a.hasFault(fault::ForeignProduct) ? kForeignProduct : st.productCode;
                answer.values[f::Flags] = (st.dhcp ? wire::kFlagDhcp : 0) |
                                          (st.environmentMode != 0 ? wire::kFlagDebug : 0);
                answer.values[f::Address] = st.address;
                answer.values[f::Netmask] = st.netmask;
                answer.values[f::Gateway] = st.gateway;
                answer.text = st.hostname;
            });
            break;
        case wire::Type::GetIfConfig:
            if (!interfaceOk()) {
                answer.status = wire::StatusBadParam;
                break;
            }
            a.withState([&](ApplianceState& st) {
                answer.values[f::Link] = 1;
                answer.values[f::IfIndex] = wire::kInterfaceOne;
                answer.values[f::IfAddress] = st.address;
                answer.values[f::IfNetmask] = st.netmask;
                answer.values[f::IfGateway] = st.gateway;
            });
            break;
        case wire::Type::GetIPConfig:
            if (!interfaceOk()) {
                answer.status = wire::StatusBadParam;
                break;
            }
            answer.values[0] = a.withState([](ApplianceState& st) { return st.dhcp ? 1u : 0u; });
            break;
        case wire::Type::GetName:
            if (a.hasFault(fault::NameFails)) {
                silent = true;
                break;
            }
            answer.text = a.withState([](ApplianceState& st) { return st.hostname; });
            break;
        case wire::Type::GetEnvironmentMode:
            answer.values[0] = static_cast<std::uint32_t>(
                a.withState([](ApplianceState& st) { return st.environmentMode; }));
            break;
        case wire::Type::GetKernelInfo:
            answer.blob = a.withState([](ApplianceState& st) { return st.kernelInfo; });
            break;
        case wire::Type::Login:
            if (!a.withState([&](ApplianceState& st) {
                    return request.text == st.password ||
                           (st.openManagement && request.text.empty());
                })) {
                answer.status = wire::StatusFail;
                break;
            }
            answer.values[0] = random32();
            s.sessions.push_back(answer.values[0]);
            if (s.sessions.size() > kSessions) {
                s.sessions.pop_front();
            }
            break;
        case wire::Type::Logout:
            if (!hasSession(s, request.session)) {
                answer.status = wire::StatusNotLoggedIn;
                break;
            }
            std::erase(s.sessions, request.session);
            break;
        case wire::Type::SetIPConfig:
            if (!setter()) {
                break;
            }
            if (!interfaceOk() || request.values[f::Value] > 1) {
                answer.status = wire::StatusBadParam;
                break;
            }
            changed([&](ApplianceState& st) { st.dhcp = request.values[f::Value] != 0; });
            break;
        case wire::Type::SetIP: {
            if (!setter()) {
                break;
            }
            const auto address = request.values[f::Value];
            if (!interfaceOk() || !validHostAddress(address)) {
                answer.status = wire::StatusBadParam;
                break;
            }
            if (address == s.boundAddress) {
                break;
            }
            const bool taken = std::any_of(served.begin(), served.end(), [&](const Served& o) {
                return o.boundAddress == address;
            });
            if (taken) {
                answer.status = wire::StatusFail;
                break;
            }
            // Bound before the answer, so that "applied" is true when it is said.
            std::string error;
            const int fd = bindUdp(address, options.udpPort, false, error);
            if (fd < 0) {
                answer.status = wire::StatusFail;
                break;
            }
            moveTo = Move{address, fd};
            break;
        }
        case wire::Type::SetNetmask:
            if (!setter()) {
                break;
            }
            if (!interfaceOk() || !validNetmask(request.values[f::Value])) {
                answer.status = wire::StatusBadParam;
                break;
            }
            changed([&](ApplianceState& st) { st.netmask = request.values[f::Value]; });
            break;
        case wire::Type::SetGateway:
            if (!setter()) {
                break;
            }
            if (!interfaceOk() ||
                (request.values[f::Value] != 0 && !validHostAddress(request.values[f::Value]))) {
                answer.status = wire::StatusBadParam;
                break;
            }
            changed([&](ApplianceState& st) { st.gateway = request.values[f::Value]; });
            break;
        case wire::Type::SetName:
            if (!setter()) {
                break;
            }
            if (request.text.empty()) {
                answer.status = wire::StatusBadParam;
                break;
            }
            changed([&](ApplianceState& st) { st.hostname = request.text; });
            break;
        case wire::Type::UpgradeOpen:
            if (!hasSession(s, request.session)) {
                answer.status = wire::StatusNotLoggedIn;
                break;
            }
            openUpload(index, request, answer);
            break;
        case wire::Type::Upload:
            silent = true;  // only on the upload connection
            break;
    }
    return answer;
}

void ManagementServer::State::openUpload(std::size_t index, const wire::Message& request,
                                         wire::Message& answer) {
    Served& s = served[index];
    const auto size = request.values[wire::field::FileSize];
    if (size < wire::kImageHeaderSize || size - wire::kImageHeaderSize > wire::kMaxPayload) {
        answer.status = wire::StatusBadParam;
        return;
    }
    if (s.upload.listenFd < 0) {
        s.upload.listenFd = listenTcp(s.boundAddress, options.uploadPort);
        if (s.upload.listenFd < 0) {
            answer.status = wire::StatusFail;
            return;
        }
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(s.upload.listenFd, reinterpret_cast<sockaddr*>(&bound), &len);
    s.upload.ticket = random32();
    s.upload.size = size;
    s.upload.expires = Clock::now() + std::chrono::milliseconds(options.uploadIdleMs);
    answer.values[wire::field::Ticket] = s.upload.ticket;
    answer.values[wire::field::UploadTcpPort] = ntohs(bound.sin_port);
}

void ManagementServer::State::acceptUpload(std::size_t index) {
    const int fd =
        ::accept4(served[index].upload.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    UploadConnection c;
    c.fd = fd;
    c.appliance = index;
    sha256_init(&c.sha);
    c.lastActivity = Clock::now();
    uploads.push_back(std::move(c));
}

void ManagementServer::State::finishUpload(UploadConnection& c, std::int32_t status,
                                           std::uint32_t version) {
    wire::Message answer;
    answer.type = wire::Type::Upload;
    answer.answer = true;
    answer.id = c.preamble.id;
    answer.session = c.preamble.session;
    answer.mac = c.preamble.mac;
    answer.status = status;
    answer.values[wire::field::RunningVersion] = version;
    const auto bytes = wire::encode(answer);
    // A few dozen bytes on an idle connection: the socket buffer takes them at once.
    ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    closeFd(c.fd);
}

bool ManagementServer::State::serviceUpload(UploadConnection& c) {
    Served& s = served[c.appliance];
    Appliance& a = *s.appliance;
    std::array<std::uint8_t, 64 * 1024> buffer;
    const auto n = ::recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        closeFd(c.fd);  // the client went away
        return false;
    }
    c.lastActivity = Clock::now();
    std::span<const std::uint8_t> data(buffer.data(), static_cast<std::size_t>(n));
    if (c.preambleHave < c.preambleBytes.size()) {
        const auto take = std::min(data.size(), c.preambleBytes.size() - c.preambleHave);
        std::copy_n(data.begin(), take,
                    c.preambleBytes.begin() + static_cast<std::ptrdiff_t>(c.preambleHave));
        c.preambleHave += take;
        data = data.subspan(take);
        if (c.preambleHave < c.preambleBytes.size()) {
            return true;
        }
        const auto mac = a.withState([](ApplianceState& st) { return st.macAddress; });
        if (wire::decode(c.preambleBytes, c.preamble) != wire::DecodeError::None ||
            c.preamble.type != wire::Type::Upload || c.preamble.answer || c.preamble.mac != mac ||
            s.upload.ticket == 0 ||
            c.preamble.values[wire::field::UploadTicket] != s.upload.ticket ||
            c.preamble.values[wire::field::UploadSize] != s.upload.size) {
            closeFd(c.fd);
            return false;
        }
        if (!hasSession(s, c.preamble.session)) {
            finishUpload(c, wire::StatusNotLoggedIn, 0);
            return false;
        }
        s.upload.ticket = 0;  // one upload per ticket
        c.verifier.emplace(a.withState([](ApplianceState& st) { return st.productCode; }));
    }
    const std::uint32_t size = c.preamble.values[wire::field::UploadSize];
    if (!data.empty() && c.received < size) {
        const auto take =
            static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), size - c.received));
        c.verifier->feed(data.first(take));
        sha256_update(&c.sha, take, data.data());
        c.received += take;
        data = data.subspan(take);
        if (a.hasFault(fault::UpgradeBreaks) && c.received >= size / 2) {
            closeFd(c.fd);  // the connection breaks off midway
            return false;
        }
    }
    if (!data.empty()) {
        const auto take = std::min(data.size(), c.digest.size() - c.digestHave);
        std::copy_n(data.begin(), take,
                    c.digest.begin() + static_cast<std::ptrdiff_t>(c.digestHave));
        c.digestHave += take;
    }
    if (c.digestHave < c.digest.size()) {
        return true;
    }
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&c.sha, digest.size(), digest.data());
    const auto verdict = digest == c.digest ? c.verifier->finish() : Verdict::BadChecksum;
    if (verdict != Verdict::Ok) {
        finishUpload(c, wire::StatusFail,
                     a.withState([](ApplianceState& st) { return st.softwareVersion; }));
        return false;
    }
    const auto version = c.verifier->header().softwareVersion;
    a.withState([&](ApplianceState& st) { st.softwareVersion = version; });
    a.changed();
    finishUpload(c, wire::StatusOk, version);
    return false;
}

}  // namespace vkr::sim
