#include "simulator/ConfigServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <list>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "protocol/Messages.h"

namespace vkr::sim {

namespace proto = vkr::protocol;
using Clock = std::chrono::steady_clock;

namespace {

// A listening TCP socket at address:port; -1 with the reason in error.
int listenAt(std::uint32_t address, std::uint16_t port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + proto::formatAddress(address) + ":" + std::to_string(port) +
                ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string currentTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Fills a text up to the longest a field carries, with a pattern that shows
// where a receiver cut it.
std::string padToLongest(std::string text) {
    text.push_back(' ');
    for (char c = '0'; text.size() < proto::kMaxFieldChars; c = (c == '9') ? '0' : char(c + 1)) {
        text.push_back(c);
    }
    text.resize(proto::kMaxFieldChars);
    return text;
}

// A DebugText frame whose field announces `fieldLength` and carries `carried`
// bytes after the length byte: frames no well-behaved appliance sends.
proto::Bytes rawDebugText(std::uint8_t fieldLength, std::size_t carried) {
    proto::Bytes frame{proto::kMarker,   proto::kMagic[0], proto::kMagic[1],   proto::kMagic[2],
                       proto::kMagic[3], proto::kVersion,  proto::StatusGroup, 0};
    frame.push_back(proto::DebugTextCommand);
    frame.push_back(fieldLength);
    for (std::size_t i = 0; i < carried; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        const bool last = i + 1 == fieldLength;
        frame.push_back(
            last ? 0
                 : static_cast<std::uint8_t>(
                       c ^ proto::scrambleKey(fieldLength - 1 - static_cast<std::uint32_t>(i))));
    }
    frame[7] = static_cast<std::uint8_t>(frame.size() - proto::kHeaderSize);
    return frame;
}

}  // namespace

// One client connection, run on its own thread.
class Session {
public:
    Session(int fd, Appliance& appliance, const ConfigServerOptions& options,
            Clock::time_point started, const std::atomic<bool>& stopping)
        : fd_(fd),
          appliance_(appliance),
          options_(options),
          started_(started),
          stopping_(stopping),
          random_(std::random_device{}()) {}

    void run();

private:
    bool handle(const proto::ClientMessage& message);
    bool login(const std::string& digestText);
    bool sendFrame(const proto::Bytes& frame);
    bool sendAll(const std::uint8_t* data, std::size_t size);
    bool sendTime();
    bool sendDebugLine();
    bool debugStreaming();

    int fd_;
    Appliance& appliance_;
    const ConfigServerOptions& options_;
    Clock::time_point started_;
    const std::atomic<bool>& stopping_;
    std::mt19937 random_;
    proto::FrameAssembler assembler_;
    std::optional<std::string> challenge_;
    bool loggedIn_ = false;
    std::uint64_t debugSequence_ = 0;
    Clock::time_point nextTime_{};
    Clock::time_point nextDebug_{};
};

void Session::run() {
    std::array<std::uint8_t, 4096> buffer{};
    while (!stopping_) {
        const auto now = Clock::now();
        const bool flood = loggedIn_ && appliance_.hasFault(fault::FloodDebug);
        auto wake = Clock::time_point::max();
        if (loggedIn_) {
            wake = std::min(wake, nextTime_);
            if (!flood && debugStreaming()) {
                wake = std::min(wake, nextDebug_);
            }
        }
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            timeout = static_cast<int>(std::clamp<long long>(ms, 0, 1000));
        }
        pollfd p{fd_, static_cast<short>(POLLIN | (flood ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;  // the client closed or the connection failed
            }
            assembler_.feed({buffer.data(), static_cast<std::size_t>(n)});
            bool keep = true;
            while (keep) {
                auto frame = assembler_.next();
                if (!frame) {
                    break;
                }
                if (auto message = proto::decodeClientMessage(*frame)) {
                    keep = handle(*message);
                }
            }
            if (!keep) {
                break;
            }
        }
        if (!loggedIn_) {
            continue;
        }
        const auto after = Clock::now();
        if (after >= nextTime_) {
            if (!sendTime()) {
                break;
            }
            nextTime_ = after + options_.timeInterval;
        }
        if (flood ? (ready > 0 && (p.revents & POLLOUT))
                  : (debugStreaming() && after >= nextDebug_)) {
            if (!sendDebugLine()) {
                break;
            }
            nextDebug_ = after + options_.debugInterval;
        }
    }
    // A client that sends its Commit and closes at once may find us in the
    // middle of a send that then fails: what it sent before closing has
    // arrived all the same, so it is still carried out.
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        assembler_.feed({buffer.data(), static_cast<std::size_t>(n)});
        while (auto frame = assembler_.next()) {
            if (auto message = proto::decodeClientMessage(*frame)) {
                handle(*message);
            }
        }
    }
    ::shutdown(fd_, SHUT_RDWR);
}

bool Session::debugStreaming() {
    return appliance_.withState([](ApplianceState& s) { return s.committed.debug; });
}

bool Session::handle(const proto::ClientMessage& message) {
    if (std::holds_alternative<proto::ChallengeRequestMessage>(message)) {
        const bool longText = appliance_.hasFault(fault::LongText);
        std::uniform_int_distribution<int> lengths(1, static_cast<int>(proto::kChallengeChars));
        std::uniform_int_distribution<int> chars('!', '~');
        const int n = longText ? 24 : lengths(random_);
        std::string text;
        for (int i = 0; i < n; ++i) {
            text.push_back(static_cast<char>(chars(random_)));
        }
        challenge_ = text;
        return sendFrame(proto::encodeChallenge(text));
    }
    if (auto* response = std::get_if<proto::LoginResponseMessage>(&message)) {
        return login(response->digestText);
    }
    // Everything else needs a login: the settings are not shown to strangers.
    if (!loggedIn_) {
        return true;
    }
    return std::visit(
        [this](const auto& m) -> bool {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, proto::SettingsRequestMessage>) {
                const auto s = appliance_.snapshot();
                proto::SettingsReport report;
                report.debug = s.committed.debug ? 1 : 0;
                report.syslogServer = s.committed.syslogServer;
                report.broadcastInterval = s.committed.broadcastInterval;
                report.serialNumber = s.serialNumber;
                report.broadcastAddresses = s.committed.broadcastAddresses;
                return sendFrame(proto::encodeSettingsReport(report));
            } else if constexpr (std::is_same_v<T, proto::SetSyslogServerMessage>) {
                appliance_.withState(
                    [&](ApplianceState& s) { s.pending.syslogServer = m.address; });
            } else if constexpr (std::is_same_v<T, proto::SetBroadcastIntervalMessage>) {
                appliance_.withState(
                    [&](ApplianceState& s) { s.pending.broadcastInterval = m.seconds; });
            } else if constexpr (std::is_same_v<T, proto::SetBroadcastAddressesMessage>) {
                appliance_.withState([&](ApplianceState& s) {
                    s.pending.broadcastAddresses.fill(0);
                    std::copy(m.addresses.begin(), m.addresses.end(),
                              s.pending.broadcastAddresses.begin());
                });
            } else if constexpr (std::is_same_v<T, proto::SetDebugMessage>) {
                appliance_.withState([&](ApplianceState& s) { s.pending.debug = m.on; });
            } else if constexpr (std::is_same_v<T, proto::SetPasswordMessage>) {
                // The appliance keeps 15 characters, as the login dialog does.
                appliance_.withState([&](ApplianceState& s) {
                    s.pendingPassword = m.password.substr(0, proto::kPasswordSize - 1);
                });
            } else if constexpr (std::is_same_v<T, proto::CommitMessage>) {
                appliance_.commit();
            }
            return true;
        },
        message);
}

bool Session::login(const std::string& digestText) {
    if (appliance_.hasFault(fault::NoLoginAnswer)) {
        return true;
    }
    // One answer per challenge: a response cannot be replayed.
    const std::optional<std::string> challenge = std::exchange(challenge_, std::nullopt);
    bool accepted = false;
    if (challenge && !appliance_.hasFault(fault::RefuseLogin)) {
        const std::string password =
            appliance_.withState([](ApplianceState& s) { return s.password; });
        auto digestTextOf = [&](std::string_view c) {
            const auto d = proto::loginDigest(password, c);
            const auto end = std::find(d.begin(), d.end(), std::uint8_t{0});
            return std::string(d.begin(), end);
        };
        accepted = digestText == digestTextOf(*challenge);
        // A client keeps 15 characters of an over-long challenge.
        if (!accepted && challenge->size() > proto::kChallengeChars) {
            accepted = digestText ==
                       digestTextOf(std::string_view(*challenge).substr(0, proto::kChallengeChars));
        }
    }
    if (!sendFrame(proto::encodeLoginResult(accepted))) {
        return false;
    }
    if (!accepted) {
        return true;
    }
    if (appliance_.hasFault(fault::DropAfterLogin)) {
        return false;
    }
    const bool passwordSet = appliance_.withState([](ApplianceState& s) {
        // A fresh login starts from what was committed.
        s.pending = s.committed;
        s.pendingPassword.reset();
        return !s.password.empty();
    });
    loggedIn_ = true;
    if (!sendFrame(proto::encodePasswordStatus(passwordSet))) {
        return false;
    }
    if (appliance_.hasFault(fault::LongText)) {
        // A field longer than 127 characters, and one that runs past its frame.
        if (!sendFrame(rawDebugText(200, 200)) || !sendFrame(rawDebugText(250, 10))) {
            return false;
        }
    }
    nextTime_ = Clock::now();
    nextDebug_ = Clock::now() + options_.debugInterval;
    return true;
}

bool Session::sendTime() {
    std::string text = currentTimeText();
    if (appliance_.hasFault(fault::LongText)) {
        text = padToLongest(text);
    }
    return sendFrame(
        proto::encodeTimeStatus(static_cast<std::uint8_t>(proto::TimeKind::Current), text));
}

bool Session::sendDebugLine() {
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
    const std::string host = appliance_.withState([](ApplianceState& s) { return s.hostname; });
    char line[128];
    std::snprintf(line, sizeof line, "debug %06llu uptime %llds host %s",
                  static_cast<unsigned long long>(++debugSequence_), static_cast<long long>(uptime),
                  host.c_str());
    std::string text = line;
    if (appliance_.hasFault(fault::LongText)) {
        text = padToLongest(text);
    }
    return sendFrame(proto::encodeDebugText(text));
}

bool Session::sendFrame(const proto::Bytes& frame) {
    // The malformed copy goes in front, so a client must resynchronise to see the real one.
    proto::Bytes damaged;
    if (appliance_.hasFault(fault::BadMarker)) {
        damaged = frame;
        damaged[0] = 0xFE;
    } else if (appliance_.hasFault(fault::BadMagic)) {
        damaged = frame;
        damaged[3] = 'X';
    } else if (appliance_.hasFault(fault::BadVersion)) {
        damaged = frame;
        damaged[5] = proto::kVersion + 1;
    }
    proto::Bytes out = std::move(damaged);
    out.insert(out.end(), frame.begin(), frame.end());
    if (!appliance_.hasFault(fault::Dribble)) {
        return sendAll(out.data(), out.size());
    }
    for (std::uint8_t byte : out) {
        if (stopping_ || !sendAll(&byte, 1)) {
            return false;
        }
        std::this_thread::sleep_for(options_.dribblePause);
    }
    return true;
}

bool Session::sendAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct ConfigServer::State {
    struct Listener {
        Appliance* appliance;
        int fd = -1;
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
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread acceptThread;
    bool running = false;

    std::mutex mutex;  // guards listeners, retired, connections
    std::vector<Listener> listeners;
    std::vector<int>
        retired;  // listening sockets replaced by a rebind, closed by the accept thread
    std::list<Connection> connections;

    void wake() {
        const char c = 0;
        [[maybe_unused]] auto n = ::write(wakeWrite, &c, 1);
    }
    void rebind(std::size_t index, std::uint32_t address);
    void acceptLoop();
    void reap(bool all);
};

void ConfigServer::State::rebind(std::size_t index, std::uint32_t address) {
    std::string error;
    const int fd = listenAt(address, options.port, error);
    if (fd < 0) {
        std::cerr << "vkr7200-sim: " << error << '\n';
    }
    {
        std::lock_guard lock(mutex);
        if (listeners[index].fd >= 0) {
            retired.push_back(listeners[index].fd);
        }
        listeners[index].fd = fd;
    }
    wake();
}

void ConfigServer::State::reap(bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto next = std::next(it);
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

void ConfigServer::State::acceptLoop() {
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    while (!stopping) {
        fds.assign(1, pollfd{wakeRead, POLLIN, 0});
        owners.clear();
        {
            std::lock_guard lock(mutex);
            for (int fd : retired) {
                ::close(fd);
            }
            retired.clear();
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                if (listeners[i].fd >= 0) {
                    fds.push_back({listeners[i].fd, POLLIN, 0});
                    owners.push_back(i);
                }
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), 200);
        reap(false);
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            [[maybe_unused]] auto n = ::read(wakeRead, drain, sizeof drain);
            continue;  // the set of listeners may have changed
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            Appliance* appliance = listeners[owners[i - 1]].appliance;
            std::lock_guard lock(mutex);
            auto& c = connections.emplace_back();
            c.fd = fd;
            c.thread = std::thread([this, &c, appliance] {
                Session(c.fd, *appliance, options, started, stopping).run();
                c.done = true;
            });
        }
    }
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
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    s.wakeRead = pipeFds[0];
    s.wakeWrite = pipeFds[1];
    for (Appliance* a : s.appliances) {
        const std::uint32_t address = a->withState([](ApplianceState& st) { return st.address; });
        const int fd = listenAt(address, s.options.port, error);
        if (fd < 0) {
            for (auto& l : s.listeners) {
                ::close(l.fd);
            }
            s.listeners.clear();
            ::close(s.wakeRead);
            ::close(s.wakeWrite);
            return false;
        }
        s.listeners.push_back({a, fd});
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
    s.reap(true);
    std::lock_guard lock(s.mutex);
    for (int fd : s.retired) {
        ::close(fd);
    }
    s.retired.clear();
    for (auto& l : s.listeners) {
        if (l.fd >= 0) {
            ::close(l.fd);
        }
    }
    s.listeners.clear();
    ::close(s.wakeRead);
    ::close(s.wakeWrite);
}

}  // namespace vkr::sim
