#include "protocol/ConfigSession.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Io.h"
#include "base/Secret.h"
#include "base/UniqueFd.h"
#include "protocol/FrameDispatch.h"

namespace vkr::protocol {

namespace {

using Clock = std::chrono::steady_clock;

// One receive-loop turn reads at most this much before it handles what it
// has, so a flooding appliance cannot make it buffer without bound.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr std::size_t kReceiveChunk = 16 * 1024;
// A peer that stops reading must not hold a sender for ever.
constexpr int kSendTimeoutSeconds = 5;

enum class Login { Awaiting, LoggedIn, Refused, TimedOut, Ended };

// The session whose thread is running, on the session's own threads. Lets
// closeSession tell that it was called from a callback and must not join.
thread_local const void* tlsSession = nullptr;

// A blocking, connected TCP socket, or none. The connect itself is bounded by timeout.
base::UniqueFd connectWithTimeout(const addrinfo& ai, std::chrono::milliseconds timeout) {
    base::UniqueFd fd(
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
    if (!fd) {
        return {};
    }
    if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS ||
            base::waitFor(fd.get(), POLLOUT, Clock::now() + timeout) != base::IoResult::Done) {
            return {};
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return {};
        }
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval sendTimeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    return fd;
}

// The watcher's clock unless the options name another.
class SteadyWatchClock final : public WatchClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   time_point deadline) override {
        changed.wait_until(lock, deadline);
    }
};

WatchClock& steadyWatchClock() {
    static SteadyWatchClock clock;
    return clock;
}

// One TCP connection and the two threads that serve it. The socket is shut
// down to stop it but closed only here, once both threads have been joined,
// so no thread ever uses a descriptor number that was handed out again.
struct Connection {
    base::UniqueFd fd;
    base::UniqueFd wakeFd;
    std::thread receiver;
    std::thread watcher;

    std::mutex mutex;
    std::condition_variable changed;
    Login login = Login::Awaiting;  // guarded by mutex
    bool closing = false;           // guarded by mutex: closed by us
    // Closed by us or lost: nothing more is sent and no listener call is made.
    std::atomic<bool> down{false};

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        for (std::thread* t : {&receiver, &watcher}) {
            if (t->joinable()) {
                // Only reachable when a session is destroyed from its own callback.
                if (t->get_id() == std::this_thread::get_id()) {
                    t->detach();
                } else {
                    t->join();
                }
            }
        }
    }
};

}  // namespace

struct ConfigSession::State {
    State(SessionListener* l, SessionOptions o)
        : listener(l), options(o), clock(o.clock ? *o.clock : steadyWatchClock()) {}
    ~State() {
        base::wipe(password.data(), password.size());
        base::wipe(connectPassword.data(), connectPassword.size());
    }

    std::atomic<SessionListener*> listener;
    const SessionOptions options;
    WatchClock& clock;

    mutable std::mutex mutex;  // the fields below
    std::array<char, kPasswordSize> password{};
    std::array<char, kPasswordSize> connectPassword{};
    std::shared_ptr<Connection> current;
    // Closed connections whose threads still have to be joined.
    std::vector<std::shared_ptr<Connection>> retired;

    std::mutex sendMutex;      // one frame at a time on the wire
    std::mutex callbackMutex;  // one listener call at a time
    std::mutex reapMutex;

    bool onOwnThread() const { return tlsSession == this; }

    bool sendOn(Connection& c, std::span<const std::uint8_t> frame) {
        if (c.down) {
            return false;
        }
        std::lock_guard lock(sendMutex);
        return base::sendAll(c.fd.get(), frame);
    }

    bool sendCurrent(const Bytes& frame) {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard lock(mutex);
            c = current;
        }
        return c && sendOn(*c, frame);
    }

    // Stops the connection's threads without waiting for them.
    static void shutdownConnection(Connection& c) {
        {
            std::lock_guard lock(c.mutex);
            if (c.closing) {
                return;
            }
            c.closing = true;
            c.down = true;
            if (c.login == Login::Awaiting) {
                c.login = Login::Ended;
            }
        }
        c.changed.notify_all();
        ::shutdown(c.fd.get(), SHUT_RDWR);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(c.wakeFd.get(), &one, sizeof one);
    }

    // Takes c out of service (if it is still the current connection) and stops it.
    void closeConnection(Connection& c) {
        {
            std::lock_guard lock(mutex);
            if (current.get() == &c) {
                retired.push_back(std::move(current));
                current.reset();
            }
        }
        shutdownConnection(c);
    }

    // Joins the threads of every closed connection and releases its sockets.
    // Not from the session's own threads: they cannot join themselves; what
    // they close is joined by the next call from outside.
    void reap() {
        if (onOwnThread()) {
            return;
        }
        std::lock_guard reapLock(reapMutex);
        std::vector<std::shared_ptr<Connection>> done;
        {
            std::lock_guard lock(mutex);
            done.swap(retired);
        }
        for (auto& c : done) {
            if (c->receiver.joinable()) {
                c->receiver.join();
            }
            if (c->watcher.joinable()) {
                c->watcher.join();
            }
        }
    }

    // The connection side of frame handling for one connection of a session.
    class Target final : public FrameDispatchTarget {
    public:
        Target(State& s, Connection& c) : s_(s), c_(c) {}

        bool sendFrame(std::span<const std::uint8_t> frame) override {
            return s_.sendOn(c_, frame);
        }

        Digest challengeDigest(std::string_view challenge) override {
            std::array<char, kPasswordSize> copy;
            {
                std::lock_guard lock(s_.mutex);
                copy = s_.connectPassword;
            }
            const std::string_view password(copy.data(), ::strnlen(copy.data(), copy.size()));
            const Digest digest = loginDigest(password, challenge);
            base::wipe(copy.data(), copy.size());
            return digest;
        }

        bool takeLoginResult(bool accepted) override {
            {
                std::lock_guard lock(c_.mutex);
                // One verdict per connection: a peer that repeats it can
                // neither refill the window nor stack up message boxes.
                if (c_.closing || c_.login != Login::Awaiting) {
                    return false;
                }
                c_.login = accepted ? Login::LoggedIn : Login::Refused;
            }
            c_.changed.notify_all();
            return true;
        }

        void clearLoginPassword() override {
            std::lock_guard lock(s_.mutex);
            base::wipe(s_.connectPassword.data(), s_.connectPassword.size());
        }

        void notify(const std::function<void(SessionListener&)>& call) override {
            std::lock_guard lock(s_.callbackMutex);
            SessionListener* listener = s_.listener.load();
            if (!c_.down && listener != nullptr) {
                call(*listener);
            }
        }

    private:
        State& s_;
        Connection& c_;
    };

    void receiveLoop(Connection& c);
    void watch(Connection& c, WatchClock::time_point deadline);
    void connectionLost(Connection& c);
};

void ConfigSession::State::receiveLoop(Connection& c) {
    tlsSession = this;
    Target target(*this, c);
    FrameAssembler assembler;
    std::vector<std::uint8_t> chunk(kReceiveChunk);
    pollfd fds[2] = {{c.fd.get(), POLLIN, 0}, {c.wakeFd.get(), POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            connectionLost(c);
            return;
        }
        if (fds[1].revents != 0 || c.down) {
            return;
        }
        // Acknowledge at once: an appliance that sends several small frames
        // in a row (Nagle on) would otherwise hold the next one back for our
        // delayed ACK, some 40 ms per exchange. Linux resets this after each
        // receive, so it is set every turn.
        const int quick = 1;
        ::setsockopt(c.fd.get(), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
        // Take everything that is waiting, then handle the whole frames in it.
        bool ended = false;
        std::size_t taken = 0;
        while (taken < kDrainLimit) {
            const ssize_t n = ::recv(c.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n > 0) {
                assembler.feed({chunk.data(), static_cast<std::size_t>(n)});
                taken += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            ended = true;
            break;
        }
        while (!c.down) {
            auto frame = assembler.next();
            if (!frame) {
                break;
            }
            dispatchFrame(*frame, target);
        }
        if (c.down) {
            return;
        }
        if (ended) {
            connectionLost(c);
            return;
        }
    }
}

void ConfigSession::State::connectionLost(Connection& c) {
    {
        std::lock_guard lock(c.mutex);
        // Our own close, or a time-out that is being reported, is not a loss.
        if (c.closing || c.login == Login::TimedOut) {
            return;
        }
        // During the login the watcher keeps running: the time-out still
        // follows, so a caller waiting for the login outcome always gets one.
        c.down = true;
    }
    std::lock_guard lock(callbackMutex);
    if (SessionListener* l = listener.load()) {
        l->onConnectionLost();
    }
}

void ConfigSession::State::watch(Connection& c, WatchClock::time_point deadline) {
    tlsSession = this;
    {
        std::unique_lock lock(c.mutex);
        while (c.login == Login::Awaiting && clock.now() < deadline) {
            clock.waitUntil(lock, c.changed, deadline);
        }
        if (c.login != Login::Awaiting) {
            return;
        }
        c.login = Login::TimedOut;
    }
    closeConnection(c);
    std::lock_guard lock(callbackMutex);
    if (SessionListener* l = listener.load()) {
        l->onConnectTimeout();
    }
}

ConfigSession::ConfigSession(SessionOptions options)
    : state_(std::make_unique<State>(nullptr, options)) {}

ConfigSession::ConfigSession(SessionListener& listener, SessionOptions options)
    : state_(std::make_unique<State>(&listener, options)) {}

ConfigSession::~ConfigSession() {
    closeSession();
}

void ConfigSession::setListener(SessionListener* listener) {
    state_->listener = listener;
}

void ConfigSession::setPassword(std::string_view password) {
    std::lock_guard lock(state_->mutex);
    auto& p = state_->password;
    base::wipe(p.data(), p.size());
    const std::size_t n = std::min({password.find('\0'), password.size(), p.size() - 1});
    std::copy_n(password.data(), n, p.data());
}

std::string ConfigSession::password() const {
    std::lock_guard lock(state_->mutex);
    const auto& p = state_->password;
    return std::string(p.data(), ::strnlen(p.data(), p.size()));
}

void ConfigSession::clearPassword() {
    std::lock_guard lock(state_->mutex);
    base::wipe(state_->password.data(), state_->password.size());
}

ConnectResult ConfigSession::connectSession(const std::string& host) {
    closeSession();
    State& s = *state_;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(s.options.port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        return ConnectResult::ResolveFailed;
    }
    auto c = std::make_shared<Connection>();
    for (const addrinfo* ai = list; ai != nullptr && !c->fd; ai = ai->ai_next) {
        c->fd = connectWithTimeout(*ai, s.options.connectTimeout);
    }
    ::freeaddrinfo(list);
    c->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!c->fd || !c->wakeFd) {
        return ConnectResult::ConnectFailed;
    }
    {
        std::lock_guard lock(s.mutex);
        s.connectPassword = s.password;
    }
    // A connection that cannot take its first frame is no connection.
    if (!s.sendOn(*c, encodeChallengeRequest())) {
        return ConnectResult::ConnectFailed;
    }
    const auto deadline = s.clock.now() + s.options.loginTimeout;
    Connection& conn = *c;
    conn.receiver = std::thread([&s, &conn] { s.receiveLoop(conn); });
    conn.watcher = std::thread([&s, &conn, deadline] { s.watch(conn, deadline); });
    {
        std::lock_guard lock(s.mutex);
        s.current = std::move(c);
    }
    return ConnectResult::Connected;
}

void ConfigSession::closeSession() {
    State& s = *state_;
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(s.mutex);
        c = std::move(s.current);
        s.current.reset();
        if (c) {
            s.retired.push_back(c);
        }
    }
    if (c) {
        State::shutdownConnection(*c);
    }
    s.reap();
}

bool ConfigSession::connected() const {
    std::lock_guard lock(state_->mutex);
    return state_->current && !state_->current->down;
}

bool ConfigSession::sendSetDebug(int flag) {
    return state_->sendCurrent(encodeSetDebug(flag));
}

bool ConfigSession::sendSetSyslogServer(std::uint32_t address) {
    return state_->sendCurrent(encodeSetSyslogServer(address));
}

bool ConfigSession::sendSetBroadcastInterval(std::uint32_t seconds) {
    return state_->sendCurrent(encodeSetBroadcastInterval(seconds));
}

bool ConfigSession::sendSetBroadcastAddresses(
    unsigned count, const std::array<std::uint32_t, kBroadcastAddressCount>& addresses) {
    return state_->sendCurrent(encodeSetBroadcastAddresses(count, addresses));
}

bool ConfigSession::sendSetPassword(std::string_view text) {
    Bytes frame = encodeSetPassword(text);
    const bool sent = state_->sendCurrent(frame);
    base::wipe(frame.data(), frame.size());
    return sent;
}

bool ConfigSession::sendCommit() {
    return state_->sendCurrent(encodeCommit());
}

}  // namespace vkr::protocol
