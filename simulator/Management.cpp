/*
 * Runs the appliance side of the management protocol on one background thread. start binds a UDP
 * socket at each appliance's address and a wildcard socket on the same port, then starts the
 * thread. Each round, collect builds the poll set and poll sleeps until input or the next
 * deadline. serve then reads every ready socket, idle uploads are dropped, and late answers that
 * are due are sent. A request goes through route, which asks each appliance's ManagementHandler
 * whether it is addressed; dispatch then sends what the handler returns through that appliance's
 * own socket. stop wakes the thread through an eventfd and joins it before any socket is closed.
 */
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
#include <optional>
#include <thread>

#include "base/Datagram.h"
#include "base/Ipv4.h"
#include "base/UniqueFd.h"
#include "sdk/wire/Wire.h"
#include "simulator/ManagementHandler.h"
#include "simulator/UploadReceiver.h"

namespace vkr::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Opens a non-blocking UDP socket bound to address (network order) and port. On failure, error
// holds the reason and the returned descriptor is invalid. The wildcard socket also takes
// broadcasts and records each datagram's destination, which route needs to tell which subnet a
// broadcast was meant for.
base::UniqueFd bindUdp(std::uint32_t address, std::uint16_t port, bool wildcard,
                       std::string& error) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    // SO_REUSEADDR lets the wildcard socket share its port with the sockets bound to each
    // appliance's address.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (wildcard) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        base::enablePacketInfo(fd.get());
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    // A socket that cannot be bound is closed, so callers only have to test the descriptor.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        error = "cannot bind UDP " + base::formatIpv4(address) + ":" + std::to_string(port) + ": " +
                std::strerror(errno);
        fd.reset();
    }
    return fd;
}

// The milliseconds poll may sleep before `due`, and no longer than `timeout`
// already says (-1: no limit yet).
int sleepUntil(Clock::time_point due, Clock::time_point now, int timeout) {
    // Example: a due time 250.6 ms ahead truncates to 250, and adding one gives 251, so poll does
    // not wake just before the deadline. A deadline already past gives 1, never 0 or a negative
    // value.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    const int wait = static_cast<int>(std::max<long long>(ms, 0) + 1);
    return timeout < 0 ? wait : std::min(timeout, wait);
}

}  // namespace

// Everything the server owns. After start, only the thread touches it, and stop joins the thread
// before clearing anything.
struct ManagementServer::State {
    // One appliance's sockets: its own UDP socket, the socket at the address
    // it is moving to, and its upload listener.
    struct Served final : ManagementSockets {
        Served(State& server, Appliance& appliance) : server(server), handler(appliance, *this) {}

        std::uint32_t boundAddress() const override { return bound; }
        bool addressTaken(std::uint32_t address) const override;
        bool bindNewAddress(std::uint32_t address) override;
        std::optional<std::uint16_t> openUploadListener() override;
        // Takes up the socket at the new address, once the answer has left.
        void moveAddress(std::uint32_t address);

        State& server;
        ManagementHandler handler;
        base::UniqueFd fd;  // bound to the appliance's address
        std::uint32_t bound = 0;
        base::UniqueFd moving;  // bound to the address the appliance moves to
        base::UniqueFd uploadListener;
        // After this time collect closes the upload listener; each openUploadListener call pushes
        // it forward.
        Clock::time_point uploadExpires;
    };

    // An answer held back by the late-answer fault.
    struct Deferred {
        Clock::time_point due;
        // Index into served; it is checked again before sending, because stop may have emptied
        // served.
        std::size_t appliance;
        Peer peer;
        std::vector<std::uint8_t> bytes;
    };

    // Tags each poll entry so serve knows which socket fired and, through the paired index, which
    // appliance or upload it belongs to.
    enum class Kind { Wake, Wildcard, Unicast, Listener, Upload };

    std::vector<Appliance*> appliances;
    ManagementOptions options;

    std::vector<std::unique_ptr<Served>> served;
    base::UniqueFd wildcardFd;
    base::UniqueFd wakeFd;
    std::vector<UploadConnection> uploads;
    std::vector<Deferred> deferred;
    std::thread thread;
    // What the poll set of one round watches, entry by entry.
    std::vector<pollfd> fds;
    // Parallel to fds: entry i of what names the kind and index of fds[i].
    std::vector<std::pair<Kind, std::size_t>> what;

    bool start(std::string& error);
    void stop();
    void run();

    void watch(int fd, Kind kind, std::size_t index);
    void collect(Clock::time_point now);
    int pollTimeout(Clock::time_point now) const;
    // False when the wake descriptor fired: the server stops.
    bool serve();
    void dropIdleUploads();
    void sendDueAnswers();

    void receive(int fd, std::optional<std::size_t> owner);
    void route(const wire::Message& request, const base::Datagram& datagram,
               std::optional<std::size_t> owner);
    void dispatch(std::size_t index, const wire::Message& request, const Peer& peer);
    void send(std::size_t index, const Peer& peer, const std::vector<std::uint8_t>& bytes);
};

// The check includes this appliance too; setIp answers a request for its current address before
// asking.
bool ManagementServer::State::Served::addressTaken(std::uint32_t address) const {
    return std::any_of(server.served.begin(), server.served.end(),
                       [&](const auto& other) { return other->bound == address; });
}

bool ManagementServer::State::Served::bindNewAddress(std::uint32_t address) {
    std::string error;
    // The new socket waits in moving rather than fd, so the current address keeps working until
    // moveAddress. The bind error text is dropped; the handler sees only false.
    moving = bindUdp(address, server.options.udpPort, false, error);
    return moving.valid();
}

std::optional<std::uint16_t> ManagementServer::State::Served::openUploadListener() {
    // An open listener is reused, so repeated upgrade requests share one port; each call still
    // restarts the idle deadline.
    if (!uploadListener) {
        uploadListener = listenForUploads(bound, server.options.uploadPort);
        if (!uploadListener) {
            return std::nullopt;
        }
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(uploadListener.get(), reinterpret_cast<sockaddr*>(&a), &len);
    uploadExpires = Clock::now() + std::chrono::milliseconds(server.options.uploadIdleMs);
    return ntohs(a.sin_port);
}

void ManagementServer::State::Served::moveAddress(std::uint32_t address) {
    // Move-assigning closes the old socket. The upload listener was bound to the old address, so
    // it is closed as well.
    fd = std::move(moving);
    bound = address;
    uploadListener.reset();
    // The new address goes into the appliance state and changed() is called, as after a successful
    // setter.
    Appliance& a = handler.appliance();
    a.setAddress(address);
    a.changed();
}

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
    // Already running: nothing is bound again.
    if (thread.joinable()) {
        return true;
    }
    // Each appliance's socket is bound at the address its state holds. The first failure undoes
    // everything bound so far through stop, leaving bindUdp's reason in error.
    for (Appliance* a : appliances) {
        auto& s = *served.emplace_back(std::make_unique<Served>(*this, *a));
        s.bound = a->withState([](ApplianceState& st) { return st.address; });
        s.fd = bindUdp(s.bound, options.udpPort, false, error);
        if (!s.fd) {
            stop();
            return false;
        }
    }
    // The wildcard socket hears broadcasts on every address.
    wildcardFd = bindUdp(htonl(INADDR_ANY), options.udpPort, true, error);
    wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wildcardFd || !wakeFd) {
        if (!wakeFd) {
            error = std::string("eventfd: ") + std::strerror(errno);
        }
        stop();
        return false;
    }
    // The thread starts last, so no setup step runs alongside it.
    thread = std::thread([this] { run(); });
    return true;
}

void ManagementServer::State::stop() {
    if (thread.joinable()) {
        // Writing the eventfd makes poll return; serve sees the wake entry and ends the loop.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd.get(), &one, sizeof one);
        thread.join();
    }
    // Cleared only after the join, so the thread never sees a closed socket. This also runs after
    // a failed start, when no thread exists.
    uploads.clear();
    deferred.clear();
    served.clear();
    wildcardFd.reset();
    wakeFd.reset();
}

void ManagementServer::State::run() {
    for (;;) {
        const auto now = Clock::now();
        collect(now);
        // Any poll failure other than EINTR ends the thread.
        if (::poll(fds.data(), fds.size(), pollTimeout(now)) < 0 && errno != EINTR) {
            return;
        }
        if (!serve()) {
            return;
        }
        dropIdleUploads();
        sendDueAnswers();
    }
}

void ManagementServer::State::watch(int fd, Kind kind, std::size_t index) {
    fds.push_back({fd, POLLIN, 0});
    what.emplace_back(kind, index);
}

// The poll set of one round; an upload listener past its time is closed.
void ManagementServer::State::collect(Clock::time_point now) {
    fds.clear();
    what.clear();
    // The wake entry comes first, so serve stops before handling anything else from the same
    // round.
    watch(wakeFd.get(), Kind::Wake, 0);
    watch(wildcardFd.get(), Kind::Wildcard, 0);
    for (std::size_t i = 0; i < served.size(); ++i) {
        Served& s = *served[i];
        watch(s.fd.get(), Kind::Unicast, i);
        // An expired listener is closed here and not watched; uploads already accepted carry on.
        if (s.uploadListener && now >= s.uploadExpires) {
            s.uploadListener.reset();
        }
        if (s.uploadListener) {
            watch(s.uploadListener.get(), Kind::Listener, i);
        }
    }
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        watch(uploads[i].fd(), Kind::Upload, i);
    }
}

// Sleeps until the next late answer or idle check is due.
int ManagementServer::State::pollTimeout(Clock::time_point now) const {
    // -1 means no time limit when nothing is pending. Open uploads need an idle check at least
    // once a second.
    int timeout = uploads.empty() ? -1 : 1000;
    for (const auto& d : deferred) {
        timeout = sleepUntil(d.due, now, timeout);
    }
    // An open listener also caps the sleep at one second, so collect notices its expiry within
    // about a second.
    for (const auto& s : served) {
        if (s->uploadListener) {
            timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
        }
    }
    return timeout;
}

bool ManagementServer::State::serve() {
    // Entries match what collect gathered this round. A newly accepted upload is appended, so the
    // indices of earlier uploads stay valid.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        const auto [kind, index] = what[i];
        switch (kind) {
            case Kind::Wake:
                return false;
            case Kind::Wildcard:
                receive(wildcardFd.get(), std::nullopt);
                break;
            case Kind::Unicast:
                receive(served[index]->fd.get(), index);
                break;
            case Kind::Listener:
                if (auto c = UploadConnection::accept(served[index]->uploadListener.get(),
                                                      served[index]->handler)) {
                    uploads.push_back(std::move(*c));
                }
                break;
            case Kind::Upload:
                uploads[index].service();
                break;
        }
    }
    return true;
}

void ManagementServer::State::dropIdleUploads() {
    const auto now = Clock::now();
    for (auto& c : uploads) {
        c.closeIfIdle(now, std::chrono::milliseconds(options.uploadIdleMs));
    }
    // Removes connections closed by the idle check or earlier while serving.
    std::erase_if(uploads, [](const UploadConnection& c) { return !c.open(); });
}

// Late answers that are due, in the order they were given.
void ManagementServer::State::sendDueAnswers() {
    const auto now = Clock::now();
    std::vector<Deferred> due;
    // erase_if keeps the order, so late answers leave in the order they were deferred.
    std::erase_if(deferred, [&](Deferred& d) {
        if (d.due <= now) {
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

void ManagementServer::State::receive(int fd, std::optional<std::size_t> owner) {
    // Drain what is there; the socket is non-blocking.
    for (int budget = 0; budget < 64; ++budget) {
        // At most 64 datagrams are read per socket per round, so one busy socket cannot hold up
        // the others; what remains is read next round.
        std::array<std::uint8_t, wire::kMaxDatagram> buffer;
        const auto datagram = base::receiveWithOrigin(fd, buffer);
        if (!datagram) {
            return;
        }
        wire::Message request;
        // Truncated or undecodable datagrams, and any that are themselves answers, are dropped
        // without a reply.
        if (datagram->truncated ||
            wire::decode({buffer.data(), datagram->size}, request) != wire::DecodeError::None ||
            request.answer) {
            continue;
        }
        route(request, *datagram, owner);
    }
}

// A datagram on an appliance's own socket is for that appliance alone; one on
// the wildcard socket for every appliance it reaches.
void ManagementServer::State::route(const wire::Message& request, const base::Datagram& datagram,
                                    std::optional<std::size_t> owner) {
    // On an appliance's own socket no destination is passed, so a search without a MAC is always
    // taken. On the wildcard socket the destination decides, and several appliances can answer one
    // broadcast.
    const Peer peer{datagram.source, datagram.sourcePort};
    if (owner) {
        if (served[*owner]->handler.isFor(request, std::nullopt)) {
            dispatch(*owner, request, peer);
        }
        return;
    }
    for (std::size_t i = 0; i < served.size(); ++i) {
        if (served[i]->handler.isFor(request, datagram.destination)) {
            dispatch(i, request, peer);
        }
    }
}

void ManagementServer::State::dispatch(std::size_t index, const wire::Message& request,
                                       const Peer& peer) {
    // Any garbage datagrams go out before the real answer.
    const Reply reply = served[index]->handler.handle(request, peer);
    for (const auto& bytes : reply.garbage) {
        send(index, peer, bytes);
    }
    if (!reply.answer.empty()) {
        switch (reply.delivery) {
            case Reply::Delivery::Late:
                // With the default 800 ms, the answer arrives after the client's usual 500 ms try
                // has ended.
                deferred.push_back({Clock::now() + std::chrono::milliseconds(options.lateAnswerMs),
                                    index, peer, reply.answer});
                break;
            // Twice falls through to Once, so two identical copies are sent.
            case Reply::Delivery::Twice:
                send(index, peer, reply.answer);
                [[fallthrough]];
            case Reply::Delivery::Once:
                send(index, peer, reply.answer);
                break;
        }
    }
    // The answer leaves from the old address; the move comes after it.
    if (reply.moveTo) {
        served[index]->moveAddress(*reply.moveTo);
    }
}

void ManagementServer::State::send(std::size_t index, const Peer& peer,
                                   const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Peer address and port are already in network order and go in unchanged; send errors are not
    // checked.
    to.sin_port = peer.port;
    to.sin_addr.s_addr = peer.address;
    ::sendto(served[index]->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace vkr::sim
