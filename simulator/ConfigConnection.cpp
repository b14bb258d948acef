/*
 * Serves one configuration-protocol client on one socket. run() polls the socket, passes received
 * bytes through the frame assembler, decodes client messages and dispatches them through handle()
 * to the challenge, login, settings and apply methods. Once logged in, it also sends time and
 * debug frames on the nextTime_ and nextDebug_ timers. Set commands only change the appliance's
 * pending state until a Commit, and a login resets pending to committed. Every outgoing frame goes
 * through sendFrame(), where the appliance's faults may put a damaged copy in front or send it
 * byte by byte.
 */
#include "simulator/ConfigConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "base/Io.h"

namespace vkr::sim {

namespace proto = vkr::protocol;

namespace {

// Formats the current UTC time as year-month-day hours:minutes:seconds, 19 characters, which fits
// the 32-byte buffer with its terminator.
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
    // The digits after the space run 0 to 9 and start over. Were the limit 8, "abc" would become
    // "abc 0123".
    for (char c = '0'; text.size() < proto::kMaxFieldChars; c = (c == '9') ? '0' : char(c + 1)) {
        text.push_back(c);
    }
    // The loop adds nothing when the text is already at the limit, so this resize also cuts
    // over-long texts (and the added space) back to the limit.
    text.resize(proto::kMaxFieldChars);
    return text;
}

// A DebugText frame whose field announces `fieldLength` and carries `carried`
// bytes after the length byte: frames no well-behaved appliance sends.
proto::Bytes rawDebugText(std::uint8_t fieldLength, std::size_t carried) {
    // The eight header bytes come first. Byte 7, the length, is left zero here and filled in at
    // the end, once the body's size is known.
    proto::Bytes frame{proto::kMarker,   proto::kMagic[0], proto::kMagic[1],   proto::kMagic[2],
                       proto::kMagic[3], proto::kVersion,  proto::StatusGroup, 0};
    frame.push_back(proto::DebugTextCommand);
    frame.push_back(fieldLength);
    // Each carried letter is XORed with proto::scrambleKey of its distance from the end of the
    // announced field.
    for (std::size_t i = 0; i < carried; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        // The announced field's last byte is a zero terminator. With carried below fieldLength it
        // is never reached, so rawDebugText(250, 10) ends with no zero.
        const bool last = i + 1 == fieldLength;
        frame.push_back(
            last ? 0
                 : static_cast<std::uint8_t>(
                       c ^ proto::scrambleKey(fieldLength - 1 - static_cast<std::uint32_t>(i))));
    }
    // The length counts every byte past the header, whatever the field claims.
    frame[7] = static_cast<std::uint8_t>(frame.size() - proto::kHeaderSize);
    return frame;
}

}  // namespace

// random_ is seeded from std::random_device, so each connection draws its own challenges.
ConfigConnection::ConfigConnection(int fd, Appliance& appliance, const ConfigServerOptions& options,
                                   Clock::time_point started, const std::atomic<bool>& stopping)
    : fd_(fd),
      appliance_(appliance),
      options_(options),
      started_(started),
      stopping_(stopping),
      random_(std::random_device{}()) {}

void ConfigConnection::run() {
    while (!stopping_) {
        // Under the flood fault the poll also asks for POLLOUT, so the loop wakes each time the
        // socket can take more and streams a debug line.
        const bool flood = loggedIn_ && appliance_.hasFault(fault::FloodDebug);
        pollfd p{fd_, static_cast<short>(POLLIN | (flood ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, pollTimeout(flood, Clock::now()));
        // EINTR is not an error here. It falls through to stream(), and the next pass polls again.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // POLLHUP and POLLERR also go to receive(), where recv returns 0 or an error and ends the
        // loop.
        if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            const Read read = receive();
            if (read == Read::Interrupted) {
                continue;
            }
            if (read == Read::Ended) {
                break;
            }
        }
        // stream() runs after every wake, timeouts included, because the poll timeout is what
        // makes the time and debug lines fall due.
        if (loggedIn_ && !stream(flood, ready > 0 && (p.revents & POLLOUT))) {
            break;
        }
    }
    // Anything the client queued before closing is still decoded and applied before the socket is
    // shut down.
    handleWhatArrivedBeforeTheClose();
    ::shutdown(fd_, SHUT_RDWR);
}

// Until the next time or debug line is due, at most a second.
int ConfigConnection::pollTimeout(bool flood, Clock::time_point now) {
    // Before login nothing is due, so the poll waits without a timeout and only socket activity
    // (including the shutdown from the server's stop) wakes it.
    auto wake = Clock::time_point::max();
    if (loggedIn_) {
        wake = std::min(wake, nextTime_);
        // Under flood the debug timer is left out, since POLLOUT already wakes the loop.
        if (!flood && debugStreaming()) {
            wake = std::min(wake, nextDebug_);
        }
    }
    if (wake == Clock::time_point::max()) {
        return -1;
    }
    // Rounded up, so the poll never wakes just before the deadline. A deadline 250.3 ms away gives
    // 251, an overdue one gives 0, and more than 1000 is cut to 1000, so stopping_ is looked at at
    // least once a second.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

ConfigConnection::Read ConfigConnection::receive() {
    std::array<std::uint8_t, 4096> buffer{};
    // Takes at most 4096 bytes per wake; the rest stays queued for the next poll.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
        // The client closed or the connection failed.
        return n < 0 && errno == EINTR ? Read::Interrupted : Read::Ended;
    }
    return handleFrames({buffer.data(), static_cast<std::size_t>(n)}) ? Read::Handled : Read::Ended;
}

bool ConfigConnection::handleFrames(std::span<const std::uint8_t> bytes) {
    // The assembler keeps partial frames across calls, so a frame split over several recv calls is
    // handled once complete.
    assembler_.feed(bytes);
    while (auto frame = assembler_.next()) {
        // Frames that do not decode as a client message are skipped silently.
        if (auto message = proto::decodeClientMessage(*frame)) {
            if (!handle(*message)) {
                return false;
            }
        }
    }
    return true;
}

// The time and debug lines that are due; the flood fault sends a debug line
// whenever the socket has room.
bool ConfigConnection::stream(bool flood, bool writable) {
    const auto now = Clock::now();
    // The time line is checked before the debug line. Its next deadline counts from now, not from
    // the missed one. With a 1000 ms interval and a wake 30 ms late, the next line is due 1030 ms
    // after the old deadline.
    if (now >= nextTime_) {
        if (!sendTime()) {
            return false;
        }
        nextTime_ = now + options_.timeInterval;
    }
    // Under flood, socket room alone decides, whatever the debug switch and timer say.
    if (flood ? writable : (debugStreaming() && now >= nextDebug_)) {
        if (!sendDebugLine()) {
            return false;
        }
        nextDebug_ = now + options_.debugInterval;
    }
    return true;
}

// A client that sends its Commit and closes at once may find us in the middle
// of a send that then fails: what it sent before closing has arrived all the
// same, so it is still carried out.
void ConfigConnection::handleWhatArrivedBeforeTheClose() {
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        // MSG_DONTWAIT reads only what is already queued and stops at the first empty or failed
        // read.
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        assembler_.feed({buffer.data(), static_cast<std::size_t>(n)});
        while (auto frame = assembler_.next()) {
            if (auto message = proto::decodeClientMessage(*frame)) {
                // Results are ignored: sends may fail on the closing socket, but set commands and
                // Commit still take effect on the appliance.
                handle(*message);
            }
        }
    }
}

bool ConfigConnection::debugStreaming() {
    // Reads the committed switch, so a SetDebug changes the stream only after a Commit.
    return appliance_.withState([](ApplianceState& s) { return s.committed.debug; });
}

// Challenge requests and login responses are served before login. Other messages are dropped while
// logged out, and returning true keeps the connection open. Message types with no apply overload
// reach the header's empty template.
bool ConfigConnection::handle(const proto::ClientMessage& message) {
    if (std::holds_alternative<proto::ChallengeRequestMessage>(message)) {
        return sendChallenge();
    }
    if (auto* response = std::get_if<proto::LoginResponseMessage>(&message)) {
        return login(response->digestText);
    }
    // Everything else needs a login: the settings are not shown to strangers.
    if (!loggedIn_) {
        return true;
    }
    if (std::holds_alternative<proto::SettingsRequestMessage>(message)) {
        return sendSettings();
    }
    std::visit([this](const auto& m) { apply(m); }, message);
    return true;
}

bool ConfigConnection::sendChallenge() {
    // Normally 1 to kChallengeChars printable characters from '!' to '~'. LongText fixes it at 24,
    // which checkDigest also accepts when digested from its first kChallengeChars characters.
    const bool longText = appliance_.hasFault(fault::LongText);
    std::uniform_int_distribution<int> lengths(1, static_cast<int>(proto::kChallengeChars));
    std::uniform_int_distribution<int> chars('!', '~');
    const int n = longText ? 24 : lengths(random_);
    std::string text;
    for (int i = 0; i < n; ++i) {
        text.push_back(static_cast<char>(chars(random_)));
    }
    // Replaces any earlier unanswered challenge, so only the newest one can be answered.
    challenge_ = text;
    return sendFrame(proto::encodeChallenge(text));
}

bool ConfigConnection::sendSettings() {
    // Works from one snapshot and reports committed values, not pending ones.
    const auto s = appliance_.snapshot();
    proto::SettingsReport report;
    report.debug = s.committed.debug ? 1 : 0;
    report.syslogServer = s.committed.syslogServer;
    report.broadcastInterval = s.committed.broadcastInterval;
    report.serialNumber = s.serialNumber;
    report.broadcastAddresses = s.committed.broadcastAddresses;
    return sendFrame(proto::encodeSettingsReport(report));
}

void ConfigConnection::apply(const proto::SetSyslogServerMessage& m) {
    appliance_.withState([&](ApplianceState& s) { s.pending.syslogServer = m.address; });
}

void ConfigConnection::apply(const proto::SetBroadcastIntervalMessage& m) {
    appliance_.withState([&](ApplianceState& s) { s.pending.broadcastInterval = m.seconds; });
}

void ConfigConnection::apply(const proto::SetBroadcastAddressesMessage& m) {
    appliance_.withState([&](ApplianceState& s) {
        // Zeroing first means a shorter list leaves the remaining slots zero rather than keeping
        // old addresses.
        s.pending.broadcastAddresses.fill(0);
        std::copy(m.addresses.begin(), m.addresses.end(), s.pending.broadcastAddresses.begin());
    });
}

void ConfigConnection::apply(const proto::SetDebugMessage& m) {
    appliance_.withState([&](ApplianceState& s) { s.pending.debug = m.on; });
}

void ConfigConnection::apply(const proto::SetPasswordMessage& m) {
    // The appliance keeps 15 characters, as the login dialog does.
    appliance_.withState([&](ApplianceState& s) {
        s.pendingPassword = m.password.substr(0, proto::kPasswordSize - 1);
    });
}

void ConfigConnection::apply(const proto::CommitMessage&) {
    // The appliance moves pending into committed.
    appliance_.commit();
}

bool ConfigConnection::login(const std::string& digestText) {
    // Under NoLoginAnswer nothing is sent, the challenge stays unused and the connection stays
    // open.
    if (appliance_.hasFault(fault::NoLoginAnswer)) {
        return true;
    }
    // One answer per challenge: a response cannot be replayed.
    const std::optional<std::string> challenge = std::exchange(challenge_, std::nullopt);
    const bool accepted = challenge && !appliance_.hasFault(fault::RefuseLogin) &&
                          checkDigest(digestText, *challenge);
    // The result goes out before anything else. A refusal keeps the connection open for another
    // try.
    if (!sendFrame(proto::encodeLoginResult(accepted))) {
        return false;
    }
    if (!accepted) {
        return true;
    }
    // DropAfterLogin closes right after an accepted result, before loggedIn_ is ever set.
    if (appliance_.hasFault(fault::DropAfterLogin)) {
        return false;
    }
    const bool passwordSet = appliance_.withState([](ApplianceState& s) {
        // A fresh login starts from what was committed.
        s.pending = s.committed;
        s.pendingPassword.reset();
        return !s.password.empty();
    });
    // Set before the password status goes out, so the session counts as logged in even if that
    // send fails and ends the connection.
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
    // The first time line is due at once, and the first debug line one interval later.
    nextTime_ = Clock::now();
    nextDebug_ = Clock::now() + options_.debugInterval;
    return true;
}

bool ConfigConnection::checkDigest(const std::string& digestText, const std::string& challenge) {
    const std::string password = appliance_.withState([](ApplianceState& s) { return s.password; });
    // The digest text is loginDigest's bytes up to its first zero byte.
    auto digestTextOf = [&](std::string_view c) {
        const auto d = proto::loginDigest(password, c);
        const auto end = std::find(d.begin(), d.end(), std::uint8_t{0});
        return std::string(d.begin(), end);
    };
    if (digestText == digestTextOf(challenge)) {
        return true;
    }
    // A client keeps 15 characters of an over-long challenge.
    return challenge.size() > proto::kChallengeChars &&
           digestText ==
               digestTextOf(std::string_view(challenge).substr(0, proto::kChallengeChars));
}

bool ConfigConnection::sendTime() {
    std::string text = currentTimeText();
    if (appliance_.hasFault(fault::LongText)) {
        text = padToLongest(text);
    }
    return sendFrame(
        proto::encodeTimeStatus(static_cast<std::uint8_t>(proto::TimeKind::Current), text));
}

bool ConfigConnection::sendDebugLine() {
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
    const std::string host = appliance_.withState([](ApplianceState& s) { return s.hostname; });
    char line[128];
    // The sequence number counts from 1 per connection, zero-padded to six digits. snprintf cuts
    // the line at 127 characters when the hostname is long.
    std::snprintf(line, sizeof line, "debug %06llu uptime %llds host %s",
                  static_cast<unsigned long long>(++debugSequence_), static_cast<long long>(uptime),
                  host.c_str());
    std::string text = line;
    if (appliance_.hasFault(fault::LongText)) {
        text = padToLongest(text);
    }
    return sendFrame(proto::encodeDebugText(text));
}

bool ConfigConnection::sendFrame(const proto::Bytes& frame) {
    // The malformed copy goes in front, so a client must resynchronise to see the real one.
    proto::Bytes damaged;
    // At most one damage applies, with BadMarker taking precedence over BadMagic, then BadVersion.
    // Index 3 lies in the magic and index 5 is the version byte.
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
    // With no damage fault, damaged is empty and out is the frame alone.
    proto::Bytes out = std::move(damaged);
    out.insert(out.end(), frame.begin(), frame.end());
    if (!appliance_.hasFault(fault::Dribble)) {
        return base::sendAll(fd_, out);
    }
    for (std::uint8_t byte : out) {
        // One byte per send with a pause between them. stopping_ is checked per byte, so a stop
        // does not wait for the whole frame.
        if (stopping_ || !base::sendAll(fd_, {&byte, 1})) {
            return false;
        }
        std::this_thread::sleep_for(options_.dribblePause);
    }
    return true;
}

}  // namespace vkr::sim
