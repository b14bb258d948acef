/*
 * Follows one firmware upload as a byte stream of three consecutive parts: a fixed-size preamble,
 * the image of the size the preamble names, and the image's SHA-256. Each part keeps its own
 * cursor, so chunks may split anywhere. feed passes every chunk through takePreamble, takeImage
 * and takeDigest in that order, each consuming from the front of the same span, and ends in
 * verdict. verdict checks the running hash and the ImageVerifier before it updates the appliance's
 * software version. UploadConnection reads a non-blocking accepted socket into the receiver and
 * sends its single encoded answer before closing; listenForUploads makes the listener it accepts
 * from.
 */
#include "simulator/UploadReceiver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vkr::sim {

namespace {

// Copies what fits of data into to[have..], advancing both.
template <std::size_t N>
void fill(std::array<std::uint8_t, N>& to, std::size_t& have, std::span<const std::uint8_t>& data) {
    // Example with N 24, have 20 and 10 bytes offered: take is 4, have becomes 24, and the other 6
    // bytes stay in data for the next part.
    const auto take = std::min(data.size(), N - have);
    std::copy_n(data.begin(), take, to.begin() + static_cast<std::ptrdiff_t>(have));
    have += take;
    data = data.subspan(take);
}

}  // namespace

// The hash is started here and, from then on, is fed only image bytes, never the preamble or the
// digest.
UploadReceiver::UploadReceiver(ManagementHandler& handler) : handler_(&handler) {
    sha256_init(&sha_);
}

UploadReceiver::Step UploadReceiver::feed(std::span<const std::uint8_t> data) {
    // Skipped once every preamble byte is in, so later chunks go straight to the image.
    if (preambleHave_ < preambleBytes_.size()) {
        // nullopt means the preamble is complete and accepted, and the rest of this same chunk
        // flows on into the image.
        if (const auto step = takePreamble(data)) {
            return *step;
        }
    }
    // takeImage returns true both when it has nothing to take and when the image is already
    // complete, so only the upload-breaks fault leads to Drop here.
    if (!takeImage(data)) {
        return Step::Drop;
    }
    takeDigest(data);
    // Until every digest byte is in, the stream wants more, even when the image is already
    // complete.
    if (digestHave_ < digest_.size()) {
        return Step::More;
    }
    return verdict();
}

// Nothing once the preamble is complete and accepted.
std::optional<UploadReceiver::Step> UploadReceiver::takePreamble(
    std::span<const std::uint8_t>& data) {
    fill(preambleBytes_, preambleHave_, data);
    if (preambleHave_ < preambleBytes_.size()) {
        return Step::More;
    }
    // A preamble that fails to decode or does not match is dropped without a word, while a
    // matching one from an unknown session still gets a not-logged-in answer.
    if (!decodePreamble()) {
        return Step::Drop;
    }
    if (!handler_->hasSession(preamble_.session)) {
        return finish(wire::StatusNotLoggedIn, 0);
    }
    // The handler's ticket is cleared before any image byte arrives, so this ticket counts as
    // spent even if this connection breaks later.
    handler_->ticketUsed();
    Appliance& a = handler_->appliance();
    // The verifier exists only from here on, built for this appliance's product code. feed's order
    // guarantees takeImage never runs before this point.
    verifier_.emplace(a.withState([](ApplianceState& st) { return st.productCode; }));
    return std::nullopt;
}

bool UploadReceiver::decodePreamble() {
    const auto mac =
        handler_->appliance().withState([](ApplianceState& st) { return st.macAddress; });
    // Every check must hold: a clean decode, a request rather than an answer, type Upload, this
    // appliance's current MAC, and the ticket and size the handler still expects.
    return wire::decode(preambleBytes_, preamble_) == wire::DecodeError::None &&
           preamble_.type == wire::Type::Upload && !preamble_.answer && preamble_.mac == mac &&
           handler_->uploadExpected(preamble_.values[wire::field::UploadTicket],
                                    preamble_.values[wire::field::UploadSize]);
}

bool UploadReceiver::takeImage(std::span<const std::uint8_t>& data) {
    const std::uint32_t size = preamble_.values[wire::field::UploadSize];
    // Also true once the image is complete, so the digest bytes that follow pass through
    // untouched.
    if (data.empty() || received_ >= size) {
        return true;
    }
    // Takes no more than the image still lacks. With size 1000, received 900 and a 300-byte chunk,
    // 100 bytes go to the image and 200 stay for the digest.
    const auto take =
        static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), size - received_));
    // The verifier and the hash see the same bytes in the same order.
    verifier_->feed(data.first(take));
    sha256_update(&sha_, take, data.data());
    received_ += take;
    data = data.subspan(take);
    // The connection breaks off midway.
    return !(handler_->appliance().hasFault(fault::UpgradeBreaks) && received_ >= size / 2);
}

// data is taken by value, so any bytes beyond the digest are ignored.
void UploadReceiver::takeDigest(std::span<const std::uint8_t> data) {
    fill(digest_, digestHave_, data);
}

UploadReceiver::Step UploadReceiver::verdict() {
    Appliance& a = handler_->appliance();
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&sha_, digest.size(), digest.data());
    // The verifier gives its own verdict only when the computed hash equals the sent one; a
    // mismatch counts as BadChecksum without asking it.
    const auto verdict = digest == digest_ ? verifier_->finish() : Verdict::BadChecksum;
    // A failed upload answers with the version still in the state, which this path leaves
    // unchanged.
    if (verdict != Verdict::Ok) {
        return finish(wire::StatusFail,
                      a.withState([](ApplianceState& st) { return st.softwareVersion; }));
    }
    // The new version comes from the verified image's header, not from anything in the preamble.
    const auto version = verifier_->header().softwareVersion;
    a.withState([&](ApplianceState& st) { st.softwareVersion = version; });
    a.changed();
    return finish(wire::StatusOk, version);
}

// Builds the one answer, echoing the preamble's id, session and MAC, and keeps its encoded bytes
// for answer().
UploadReceiver::Step UploadReceiver::finish(std::int32_t status, std::uint32_t version) {
    wire::Message answer;
    answer.type = wire::Type::Upload;
    answer.answer = true;
    answer.id = preamble_.id;
    answer.session = preamble_.session;
    answer.mac = preamble_.mac;
    answer.status = status;
    answer.values[wire::field::RunningVersion] = version;
    answer_ = wire::encode(answer);
    return Step::Answer;
}

// address is already in network order; port 0 leaves the choice of port to the kernel.
base::UniqueFd listenForUploads(std::uint32_t address, std::uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return fd;
    }
    // SO_REUSEADDR lets the port be bound again while connections of an earlier listener still
    // linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    // When bind or listen fails, the descriptor is closed and the caller gets an invalid one; 4 is
    // the backlog of waiting connections.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        fd.reset();
    }
    return fd;
}

UploadConnection::UploadConnection(base::UniqueFd fd, ManagementHandler& handler)
    : fd_(std::move(fd)), receiver_(handler), lastActivity_(Clock::now()) {}

std::optional<UploadConnection> UploadConnection::accept(int listener, ManagementHandler& handler) {
    // The listener is non-blocking, so accept4 fails at once when no connection waits; any failure
    // gives nullopt.
    base::UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
        return std::nullopt;
    }
    return UploadConnection(std::move(fd), handler);
}

bool UploadConnection::service() {
    // At most 64 KiB is read per call; the receiver copes with any split.
    std::array<std::uint8_t, 64 * 1024> buffer;
    const auto n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Nothing to read yet, or the read was interrupted: the connection stays open.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    // 0 is an orderly close by the client; any other error also ends the connection.
    if (n <= 0) {
        fd_.reset();  // the client went away
        return false;
    }
    // The idle clock restarts only when bytes arrive, not when service is called.
    lastActivity_ = Clock::now();
    switch (receiver_.feed({buffer.data(), static_cast<std::size_t>(n)})) {
        case UploadReceiver::Step::More:
            return true;
        case UploadReceiver::Step::Answer:
            answerAndClose();
            return false;
        // Drop falls through to the close below without sending anything.
        case UploadReceiver::Step::Drop:
            break;
    }
    fd_.reset();
    return false;
}

void UploadConnection::answerAndClose() {
    const auto& bytes = receiver_.answer();
    // A few dozen bytes on an idle connection: the socket buffer takes them at once.
    ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd_.get(), SHUT_WR);
    // The shutdown before this sends the client FIN after the answer.
    fd_.reset();
}

// Example: with idle at 30 s and the last bytes read at t, a call at t+31 s closes it, and open()
// is false from then on.
void UploadConnection::closeIfIdle(Clock::time_point now, Clock::duration idle) {
    if (fd_ && now - lastActivity_ > idle) {
        fd_.reset();
    }
}

}  // namespace vkr::sim
