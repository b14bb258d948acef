// The firmware upload stream as the appliance follows it, without sockets:
// the preamble must match the ticket UpgradeOpen gave, the image and its
// digest decide the verdict. Every case runs whole and one byte at a time.
#include <gtest/gtest.h>

#include <nettle/sha2.h>

#include <functional>

#include "sdk/wire/FirmwareHeader.h"
#include "simulator/UploadReceiver.h"
#include "tests/unit/simulator/SimTestSupport.h"

namespace vkr::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Step = UploadReceiver::Step;

constexpr std::uint32_t kNewVersion = 301;

// Computes SHA-256 over the bytes in one nettle pass. It serves both for the payload digest inside
// the header and for the digest that trails the whole image in the stream.
std::array<std::uint8_t, wire::kShaSize> sha256Of(std::span<const std::uint8_t> bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    std::array<std::uint8_t, wire::kShaSize> digest{};
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

// Builds an image as an encoded FirmwareHeader followed by payloadSize pattern bytes, where byte i
// is i*7+3 truncated to 8 bits (indexes 0, 1, 2 give 3, 10, 17). The header records the payload's
// length and digest, so any later change to a payload byte leaves the header disagreeing with it.
Bytes imageOf(std::uint32_t payloadSize, std::uint16_t product = wire::kImageProduct) {
    Bytes payload(payloadSize);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    wire::FirmwareHeader h;
    h.productCode = product;
    h.softwareVersion = kNewVersion;
    h.payloadLength = payloadSize;
    h.payloadSha256 = sha256Of(payload);
    const auto head = wire::encodeHeader(h);
    Bytes image(head.size() + payload.size());
    std::copy(head.begin(), head.end(), image.begin());
    std::copy(payload.begin(), payload.end(), image.begin() + head.size());
    return image;
}

// An appliance with an upload opened for image: what a well-behaved client
// would send, which a case then spoils.
struct Upload {
    // Logs in and opens an upgrade that announces the image size, then keeps the ticket from the
    // answer. The preamble quotes that ticket, the same size, the session and the MAC. The digest
    // is taken now, so a spoil that changes image must recompute it, or a digest mismatch would be
    // what fails.
    explicit Upload(std::set<std::string> faults, Bytes imageBytes = imageOf(1000))
        : rig(std::move(faults)), image(std::move(imageBytes)) {
        auto open = rig.request(wire::Type::UpgradeOpen);
        open.session = rig.login();
        open.values[wire::field::FileSize] = static_cast<std::uint32_t>(image.size());
        ticket = rig.ask(open)->values[wire::field::Ticket];
        preamble.type = wire::Type::Upload;
        preamble.id = 0x5150;
        preamble.session = open.session;
        preamble.mac = kMac;
        preamble.values[wire::field::UploadTicket] = ticket;
        preamble.values[wire::field::UploadSize] = static_cast<std::uint32_t>(image.size());
        digest = sha256Of(image);
    }

    // Lays out the stream as the encoded preamble, then the image, then its kShaSize-byte digest.
    // It is built after spoil runs, so every spoiled field shows up in it.
    Bytes stream() const {
        Bytes s = wire::encode(preamble);
        s.insert(s.end(), image.begin(), image.end());
        s.insert(s.end(), digest.begin(), digest.end());
        return s;
    }

    HandlerRig rig;
    Bytes image;
    // Holds the ticket UpgradeOpen returned even when spoil alters the preamble's copy, so the
    // test can still ask whether that ticket stays open.
    std::uint32_t ticket = 0;
    wire::Message preamble;
    std::array<std::uint8_t, wire::kShaSize> digest{};
};

// Feeds the stream until the receiver is done with it.
Step feedAll(UploadReceiver& receiver, const Bytes& stream, bool byteByByte) {
    // At once, the receiver's step for the whole stream is returned. Byte by byte, feeding stops
    // at the first step other than More and the remaining bytes are never fed; if every byte
    // yields More, More is returned.
    if (!byteByByte) {
        return receiver.feed(stream);
    }
    for (std::uint8_t b : stream) {
        if (const Step step = receiver.feed({&b, 1}); step != Step::More) {
            return step;
        }
    }
    return Step::More;
}

// Preamble faults (ticket, size, MAC, type, answer flag) are dropped silently, leaving the ticket
// open and version 300. A missing session answers NotLoggedIn without using the ticket. Digest,
// payload and model failures use up the ticket and answer Fail with 300 running. UpgradeBreaks
// drops after using the ticket.
TEST(UploadReceiver, TheVerdictFollowsTheTicketTheSessionTheDigestAndTheImage) {
    struct Case {
        const char* name;
        std::set<std::string> faults;
        std::function<void(Upload&)> spoil;
        Step step;
        std::int32_t status;    // of the answer
        std::uint32_t running;  // the version the answer reports
        std::uint32_t installed;
        bool ticketUsed;
    } cases[] = {
        {"valid", {}, [](Upload&) {}, Step::Answer, wire::StatusOk, kNewVersion, kNewVersion, true},
        {"another ticket",
         {},
         [](Upload& u) { u.preamble.values[wire::field::UploadTicket]++; },
         Step::Drop,
         0,
         0,
         300,
         false},
        {"another size",
         {},
         [](Upload& u) { u.preamble.values[wire::field::UploadSize]--; },
         Step::Drop,
         0,
         0,
         300,
         false},
        {"another MAC",
         {},
         [](Upload& u) { u.preamble.mac[5] ^= 1; },
         Step::Drop,
         0,
         0,
         300,
         false},
        {"not an upload",
         {},
         [](Upload& u) { u.preamble.type = wire::Type::UpgradeOpen; },
         Step::Drop,
         0,
         0,
         300,
         false},
        {"an answer",
         {},
         [](Upload& u) { u.preamble.answer = true; },
         Step::Drop,
         0,
         0,
         300,
         false},
        {"no session",
         {},
         [](Upload& u) { u.preamble.session = 0; },
         Step::Answer,
         wire::StatusNotLoggedIn,
         0,
         300,
         false},
        {"digest mismatch",
         {},
         [](Upload& u) { u.digest[0] ^= 1; },
         Step::Answer,
         wire::StatusFail,
         300,
         300,
         true},
        {"payload damaged",
         {},
         [](Upload& u) {
             // Recomputing the trailing digest after damaging the last payload byte keeps the
             // stream digest right, so only the header's payload digest can catch it.
             u.image.back() ^= 1;
             u.digest = sha256Of(u.image);
         },
         Step::Answer,
         wire::StatusFail,
         300,
         300,
         true},
        {"another model",
         {},
         [](Upload& u) {
             // A different product code with a fresh trailing digest, so the model check is the
             // only thing left to reject it.
             u.image = imageOf(1000, 0xC11A);
             u.digest = sha256Of(u.image);
         },
         Step::Answer,
         wire::StatusFail,
         300,
         300,
         true},
        {"upgrade-breaks", {fault::UpgradeBreaks}, [](Upload&) {}, Step::Drop, 0, 0, 300, true},
    };
    // Each case and feeding mode gets a fresh Upload, since a consumed ticket would spoil the next
    // run. uploadExpected reports a still-open ticket, hence the comparison with the negation of
    // ticketUsed.
    for (const auto& c : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", at once"));
            Upload upload(c.faults);
            c.spoil(upload);
            UploadReceiver receiver(upload.rig.handler);
            EXPECT_EQ(feedAll(receiver, upload.stream(), byteByByte), c.step);
            EXPECT_EQ(upload.rig.appliance.snapshot().softwareVersion, c.installed);
            EXPECT_EQ(upload.rig.handler.uploadExpected(
                          upload.ticket, static_cast<std::uint32_t>(upload.image.size())),
                      !c.ticketUsed);
            // Only the Answer step leaves answer bytes to decode; Drop cases end their checks
            // here.
            if (c.step != Step::Answer) {
                continue;
            }
            wire::Message answer;
            ASSERT_EQ(wire::decode(receiver.answer(), answer), wire::DecodeError::None);
            EXPECT_TRUE(answer.answer);
            EXPECT_EQ(answer.type, wire::Type::Upload);
            EXPECT_EQ(answer.id, upload.preamble.id);
            EXPECT_EQ(answer.mac, kMac);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.values[wire::field::RunningVersion], c.running);
        }
    }
}

// Everything but the final digest byte yields More with version 300 still installed. The install
// and the answer come only once that last byte arrives.
TEST(UploadReceiver, WaitsForTheLastDigestByte) {
    Upload upload({});
    const Bytes stream = upload.stream();
    UploadReceiver receiver(upload.rig.handler);
    EXPECT_EQ(receiver.feed(std::span(stream).first(stream.size() - 1)), Step::More);
    EXPECT_EQ(upload.rig.appliance.snapshot().softwareVersion, 300u);
    EXPECT_EQ(receiver.feed(std::span(stream).last(1)), Step::Answer);
    EXPECT_EQ(upload.rig.appliance.snapshot().softwareVersion, kNewVersion);
}

}  // namespace
}  // namespace vkr::sim::test
