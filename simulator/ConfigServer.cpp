/*
 * Runs the configuration listeners and their connection threads. start() opens a wake pipe, binds
 * one listening socket per appliance at its address, hooks each appliance's address change to a
 * rebind, and starts the accept thread. That thread polls the pipe and every listener, gives each
 * accepted connection its own thread running a ConfigConnection, and joins finished threads on
 * every pass. Listeners, retired sockets and connections are shared across threads under one
 * mutex. stop() undoes all of this in an order that lets no thread outlive the state.
 */
#include "simulator/ConfigServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "base/Ipv4.h"
#include "base/UniqueFd.h"
#include "simulator/ConfigConnection.h"

namespace vkr::sim {

using Clock = std::chrono::steady_clock;

namespace {

// A listening TCP socket at address:port; invalid, with the reason in error,
// when it cannot be had.
base::UniqueFd listenAt(std::uint32_t address, std::uint16_t port, std::string& error) {
    // Non-blocking, so accept4 on a listener with nothing pending returns at once instead of
    // holding up the accept thread.
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // The address is stored as given, so it is expected in network byte order.
    sa.sin_addr.s_addr = address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        // errno is read here, before reset() closes the socket and could change it.
        error = "cannot listen on " + base::formatIpv4(address) + ":" + std::to_string(port) +
                ": " + std::strerror(errno);
        fd.reset();
    }
    return fd;
}

}  // namespace

// Connections live in a std::list so a node's address stays fixed while its thread holds a
// reference to it and other nodes are added or spliced away. done is the thread's last write, and
// reap reads it.
struct ConfigServer::State {
    struct Listener {
        Appliance* appliance;
        base::UniqueFd fd;
    };
    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    std::vector<Appliance*> appliances;
    ConfigServerOptions options;
    Clock::time_point started = Clock::now();
    std::atomic<bool> stopping{false};
    base::UniqueFd wakeRead;
    base::UniqueFd wakeWrite;
    std::thread acceptThread;
    bool running = false;

    std::mutex mutex;  // guards listeners, retired, connections
    std::vector<Listener> listeners;
    // Listening sockets replaced by a rebind, closed by the accept thread.
    std::vector<base::UniqueFd> retired;
    std::list<Connection> connections;

    void wake() {
        const char c = 0;
        // One byte is enough to wake the accept thread's poll. The pipe is non-blocking, so a full
        // pipe makes the write fail instead of block, and unread bytes already wake it.
        [[maybe_unused]] auto n = ::write(wakeWrite.get(), &c, 1);
    }
    bool openListeners(std::string& error);
    void rebind(std::size_t index, std::uint32_t address);
    void acceptLoop();
    // The poll set: the wake pipe, then every listener; owners[i] is the
    // appliance of fds[i + 1].
    void collectListeners(std::vector<pollfd>& fds, std::vector<std::size_t>& owners);
    void accept(int listener, Appliance& appliance);
    void reap(bool all);
};

bool ConfigServer::State::openListeners(std::string& error) {
    for (Appliance* a : appliances) {
        const std::uint32_t address = a->withState([](ApplianceState& st) { return st.address; });
        auto fd = listenAt(address, options.port, error);
        if (!fd) {
            // On any failure the listeners opened so far are closed, so start() leaves nothing
            // bound.
            listeners.clear();
            return false;
        }
        listeners.push_back({a, std::move(fd)});
    }
    return true;
}

void ConfigServer::State::rebind(std::size_t index, std::uint32_t address) {
    std::string error;
    // Runs on the thread that changes the appliance's address. The new socket is made outside the
    // lock, and on failure the slot becomes invalid and collectListeners skips it.
    auto fd = listenAt(address, options.port, error);
    if (!fd) {
        std::cerr << "vkr7200-sim: " << error << '\n';
    }
    {
        std::lock_guard lock(mutex);
        if (listeners[index].fd) {
            // The old socket is retired rather than closed, because the accept thread may be
            // polling it right now.
            retired.push_back(std::move(listeners[index].fd));
        }
        listeners[index].fd = std::move(fd);
    }
    // Makes the accept loop rebuild its poll set with the new socket.
    wake();
}

void ConfigServer::State::reap(bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto next = std::next(it);
            // Finished nodes are spliced out under the lock and joined outside it, since a join
            // can wait for a connection to end.
            if (all || it->done) {
                finished.splice(finished.end(), connections, it);
            }
            it = next;
        }
    }
    for (auto& c : finished) {
        c.thread.join();
        ::close(c.fd);
    }
}

void ConfigServer::State::collectListeners(std::vector<pollfd>& fds,
                                           std::vector<std::size_t>& owners) {
    fds.assign(1, pollfd{wakeRead.get(), POLLIN, 0});
    owners.clear();
    std::lock_guard lock(mutex);
    // Retired sockets are closed here, when the accept thread is outside poll and nothing polls
    // them.
    retired.clear();
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (listeners[i].fd) {
            fds.push_back({listeners[i].fd.get(), POLLIN, 0});
            owners.push_back(i);
        }
    }
}

void ConfigServer::State::acceptLoop() {
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    while (!stopping) {
        collectListeners(fds, owners);
        // The 200 ms timeout bounds how long stopping goes unseen and finished connections stay
        // unjoined.
        const int ready = ::poll(fds.data(), fds.size(), 200);
        reap(false);
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            [[maybe_unused]] auto n = ::read(wakeRead.get(), drain, sizeof drain);
            // Listener revents are not read after a wake, since the fds and owners may be stale;
            // the next pass rebuilds them.
            continue;  // the set of listeners may have changed
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                accept(fds[i].fd, *listeners[owners[i - 1]].appliance);
            }
        }
    }
}

void ConfigServer::State::accept(int listener, Appliance& appliance) {
    // The accepted socket is blocking; ConfigConnection polls before reading. A failed accept is
    // just dropped.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::lock_guard lock(mutex);
    // The node is added and its thread started under the lock, so reap never sees a node without
    // its thread.
    auto& c = connections.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c, &appliance] {
        // ConfigConnection gets this state's options, start time and stopping flag by reference,
        // so State must outlive the thread, which stop() ensures by joining.
        ConfigConnection(c.fd, appliance, options, started, stopping).run();
        c.done = true;
    });
}

ConfigServer::ConfigServer(std::vector<Appliance*> appliances, ConfigServerOptions options)
    : state_(std::make_unique<State>()) {
    state_->appliances = std::move(appliances);
    state_->options = options;
}

ConfigServer::~ConfigServer() {
    stop();
}

bool ConfigServer::start(std::string& error) {
    State& s = *state_;
    int pipeFds[2];
    // The pipe comes first, because rebinds and stop() both write to it.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    s.wakeRead.reset(pipeFds[0]);
    s.wakeWrite.reset(pipeFds[1]);
    if (!s.openListeners(error)) {
        s.wakeRead.reset();
        s.wakeWrite.reset();
        return false;
    }
    for (std::size_t i = 0; i < s.appliances.size(); ++i) {
        s.appliances[i]->onAddressChanged(
            [&s, i](std::uint32_t, std::uint32_t newAddress) { s.rebind(i, newAddress); });
    }
    s.running = true;
    s.acceptThread = std::thread([&s] { s.acceptLoop(); });
    return true;
}

void ConfigServer::stop() {
    State& s = *state_;
    if (!s.running) {
        return;
    }
    s.running = false;
    for (Appliance* a : s.appliances) {
        a->onAddressChanged(nullptr);
    }
    // Callbacks are cleared first so no rebind touches the listeners during teardown. The accept
    // thread is joined before the shutdown pass, so no connection can be added after it.
    s.stopping = true;
    s.wake();
    s.acceptThread.join();
    {
        // Wakes every connection out of its poll or send.
        std::lock_guard lock(s.mutex);
        for (auto& c : s.connections) {
            ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    // Joins every connection thread, finished or not. The shutdown above and stopping let each
    // run() return.
    s.reap(true);
    std::lock_guard lock(s.mutex);
    s.retired.clear();
    s.listeners.clear();
    s.wakeRead.reset();
    s.wakeWrite.reset();
}

}  // namespace vkr::sim
