// The toolkit's chores against real descriptors: partial sends continued,
// datagrams with their origin, secrets wiped, the one address parser.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Datagram.h"
#include "base/Io.h"
#include "base/Ipv4.h"
#include "base/Secret.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

namespace vkr::base {
namespace {

using namespace std::chrono_literals;

// Lays out a, b, c, d in memory in that order whatever the host's byte order, which is the
// network-order form the parser returns; bytes(10,0,0,255) has 10 in its lowest-addressed byte.
std::uint32_t bytes(unsigned a, unsigned b, unsigned c, unsigned d) {
    const std::uint8_t raw[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c),
                                 std::uint8_t(d)};
    std::uint32_t v;
    std::memcpy(&v, raw, 4);
    return v;
}

// Each text must give exactly the expected value. The rejected cases are short forms, octal or hex
// parts, extra dots, signs and surrounding spaces that looser C library parsers accept or read
// differently.
TEST(Ipv4, ParseTable) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;  // network order, as bytes in memory
    };
    const Case cases[] = {
        {"192.168.1.10", bytes(192, 168, 1, 10)},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},   // a real address, not an error
        {"010.1.1.1", bytes(10, 1, 1, 1)},  // decimal, never octal
        {"", std::nullopt},
        {"10", std::nullopt},         // inet_addr: 0.0.0.10
        {"192.168.1", std::nullopt},  // inet_addr: 192.168.0.1
        {"192.168.1.", std::nullopt},
        {"10.88..1", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.0004", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"+1.2.3.4", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIpv4(c.text), c.expected) << '"' << c.text << '"';
    }
    // A text with a NUL inside is not cut short at it.
    EXPECT_EQ(parseIpv4(std::string_view("1.2.3.4\0junk", 12)), std::nullopt);
}

TEST(Ipv4, FormatRoundTripsAndUnicastRule) {
    for (const char* text : {"0.0.0.0", "10.77.0.11", "255.255.255.255", "127.0.0.1"}) {
        EXPECT_EQ(formatIpv4(*parseIpv4(text)), text);
    }
    EXPECT_EQ(formatIpv4(bytes(10, 0, 0, 255)), "10.0.0.255");  // lowest-addressed byte first
    EXPECT_TRUE(isUnicastHost(bytes(10, 0, 0, 1)));
    EXPECT_FALSE(isUnicastHost(0));
    EXPECT_FALSE(isUnicastHost(0xFFFFFFFFu));
    EXPECT_FALSE(isUnicastHost(bytes(224, 0, 0, 1)));
    EXPECT_FALSE(isUnicastHost(bytes(239, 255, 255, 250)));
}

// A socket pair with small buffers, so one send cannot take a large block whole.
struct Pair {
    // a is the sending end and b the receiving end; both buffers are shrunk so that sendAll has to
    // continue across many partial sends.
    UniqueFd a, b;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
        const int small = 4096;
        ::setsockopt(a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(b.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
};

// A byte pattern that does not repeat every 256 bytes: i*7 alone would, but the i/251 term shifts
// it after every 251 bytes, so a lost or repeated block shows up as a mismatch.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return v;
}

// Reads until at least n bytes, end of file or an error. It may return more than n when the last
// read overshoots, and fewer when the writer closed early; the caller's comparison catches both.
std::vector<std::uint8_t> readAll(int fd, std::size_t n) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[1000];
    while (out.size() < n) {
        const ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r <= 0) {
            break;
        }
        out.insert(out.end(), buffer, buffer + r);
    }
    return out;
}

// The reader must run while sending, because 300000 bytes cannot fit into the shrunken buffers.
// Both the blocking form and the deadline form must deliver every byte in order.
TEST(Io, SendAllContinuesPartialSendsBlockingAndWithDeadline) {
    const auto data = pattern(300'000);
    for (bool withDeadline : {false, true}) {
        SCOPED_TRACE(withDeadline ? "deadline" : "blocking");
        Pair p;
        std::vector<std::uint8_t> got;
        std::thread reader([&] { got = readAll(p.b.get(), data.size()); });
        if (withDeadline) {
            EXPECT_EQ(sendAll(p.a.get(), data, std::chrono::steady_clock::now() + 10s),
                      IoResult::Done);
        } else {
            EXPECT_TRUE(sendAll(p.a.get(), data));
        }
        reader.join();
        EXPECT_EQ(got, data);
    }
}

// With no reader the buffers fill, and the deadline form must return TimedOut soon after 100 ms
// instead of blocking. Once b is closed both forms must fail rather than raise SIGPIPE, which
// would end the test process.
TEST(Io, SendEndsAtDeadlineOrFailureWhenNobodyReads) {
    Pair p;
    const auto data = pattern(1'000'000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendAll(p.a.get(), data, start + 100ms), IoResult::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    p.b.reset();
    EXPECT_FALSE(sendAll(p.a.get(), data));  // peer gone: EPIPE, and no SIGPIPE
    EXPECT_EQ(sendAll(p.a.get(), data, start + 10s), IoResult::Failed);
}

// The file is unlinked at once and lives on through the open descriptor. writeAllAt overwrites
// offset 0, so the first four bytes become HEAD while bytes 4 onward stay as writeAll left them; a
// bad descriptor must give false.
TEST(Io, WriteAllAndWriteAllAtToAFile) {
    char path[] = "/tmp/base-io-XXXXXX";
    UniqueFd fd(::mkstemp(path));
    ASSERT_TRUE(fd);
    ::unlink(path);
    const auto data = pattern(100'000);
    ASSERT_TRUE(writeAll(fd.get(), data));
    ASSERT_TRUE(writeAllAt(fd.get(), asBytes("HEAD"), 0));
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    auto got = readAll(fd.get(), data.size());
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "HEAD");
    EXPECT_TRUE(std::equal(got.begin() + 4, got.end(), data.begin() + 4));
    EXPECT_FALSE(writeAll(-1, data));
}

// Binding with port 0 lets the kernel choose a port, which getsockname then reads back into a for
// the sendto calls.
TEST(Datagram, ReceivesWithSourceDestinationAndTruncation) {
    UniqueFd rx(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    UniqueFd tx(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(rx && tx);
    ASSERT_TRUE(enablePacketInfo(rx.get()));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = *parseIpv4("127.0.0.1");
    ASSERT_EQ(::bind(rx.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(rx.get(), reinterpret_cast<sockaddr*>(&a), &len);

    std::uint8_t buffer[8];
    errno = 0;
    // receiveWithOrigin must return at once on an empty socket and leave EAGAIN or EWOULDBLOCK in
    // errno.
    EXPECT_FALSE(receiveWithOrigin(rx.get(), buffer));  // nothing waiting: no block
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    for (const std::string text : {"hello", "longer than eight"}) {
        ASSERT_EQ(::sendto(tx.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a),
                           sizeof a),
                  static_cast<ssize_t>(text.size()));
    }
    std::optional<Datagram> d;
    // Loopback delivery is not instant, so the first datagram is polled for, up to about 200 ms.
    for (int i = 0; i < 200 && !d; ++i) {
        d = receiveWithOrigin(rx.get(), buffer);
        if (!d) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(d);
    // The 8-byte buffer holds "hello" whole; the second datagram is 17 bytes, so it must come back
    // marked truncated.
    EXPECT_EQ(d->size, 5u);
    EXPECT_FALSE(d->truncated);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
    EXPECT_EQ(d->source, a.sin_addr.s_addr);
    EXPECT_EQ(d->destination, a.sin_addr.s_addr);
    EXPECT_EQ(d->localAddress, a.sin_addr.s_addr);
    EXPECT_NE(d->interfaceIndex, 0);

    d = receiveWithOrigin(rx.get(), buffer);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->truncated);
}

// wipe must zero every byte including the terminator. For SecretString, copy must give an equal
// value, a move must leave its source empty, and clear must empty the string.
TEST(Secret, WipeAndMovesLeaveNoCopyBehind) {
    char raw[] = "hunter2";
    wipe(raw, sizeof raw);
    EXPECT_EQ(std::string(raw, sizeof raw), std::string(sizeof raw, '\0'));

    SecretString a(std::string("a password that is long enough for the heap"));
    SecretString b = a.copy();
    EXPECT_EQ(a, b);
    SecretString c(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(c, b);
    b.clear();
    EXPECT_TRUE(b.empty());
}

// Valid UTF-8 is kept as it is; otherwise each byte is read as Latin-1 and re-encoded, so E9
// becomes C3 A9 and every non-ASCII byte of an invalid sequence becomes two bytes. Every result
// must itself be valid UTF-8.
TEST(Text, DecodesUtf8WhereValidElseLatin1) {
    const std::pair<std::string, std::string> cases[] = {
        {"lobby-clock", "lobby-clock"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                // UTF-8 kept
        {"caf\xe9", "caf\xc3\xa9"},                    // Latin-1 e-acute
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},              // overlong '/': not UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // a surrogate: not UTF-8
        {"\xe2\x82", "\xc3\xa2\xc2\x82"},              // cut short
        {"", ""},
    };
    for (const auto& [bytes, utf8] : cases) {
        EXPECT_EQ(decodeApplianceText(bytes), utf8) << bytes;
        EXPECT_TRUE(isValidUtf8(decodeApplianceText(bytes)));
    }
}

// Control characters (C0 and C1 in either encoding), DEL and bidirectional controls must come out
// as visible escapes, while printable UTF-8 stays. keepLineEnds keeps LF and turns CR LF into LF,
// but a lone CR is still escaped.
TEST(Text, EscapesWhatCouldDriveATerminal) {
    struct Case {
        std::string in;
        bool keepLineEnds;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", false, "plain text"},
        {"\x1b]0;title\x07", false, "\\x1b]0;title\\x07"},              // OSC window title, BEL
        {"\x1b]52;c;ZXZpbA==\x07", false, "\\x1b]52;c;ZXZpbA==\\x07"},  // clipboard
        {"ok\bX\x7f", false, "ok\\x08X\\x7f"},                          // backspace, DEL
        {"fake\rreal", true, "fake\\rreal"},                            // a bare CR
        {"line\r\n", true, "line\n"},                                   // CR LF becomes LF
        {"a\nb", false, "a\\nb"},                                       // single-line field
        {"\xc2\x9b"
         "2J",
         false, "\\u009b2J"},  // UTF-8 C1 CSI
        {"\x9b"
         "2J",
         false, "\\u009b2J"},  // 8-bit CSI (Latin-1)
        {"abc\xe2\x80\xae"
         "def",
         false, "abc\\u202edef"},                                         // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", false, "\\u2066x\\u2069"},          // isolates
        {"caf\xc3\xa9 \xe6\x99\x82", false, "caf\xc3\xa9 \xe6\x99\x82"},  // text stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeForTerminal(c.in, c.keepLineEnds), c.out) << c.in;
    }
    // characterCount counts code points, not bytes: caf plus the two-byte e-acute is five bytes
    // but 4 characters.
    EXPECT_EQ(characterCount("caf\xc3\xa9"), 4u);
}

// Each write must replace the whole file and give it the requested mode; the result is an errno
// value, 0 on success.
TEST(AtomicFile, ReplacesWholeOrLeavesTheOldFileAndNoTemporary) {
    char pattern[] = "/tmp/base-atomic-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    const auto target = dir / "state.json";
    auto read = [](const std::filesystem::path& p) {
        std::string text;
        UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        char buffer[256];
        ssize_t n;
        while (fd && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    };
    ASSERT_EQ(writeFileAtomically(target, "first", 0600), 0);
    ASSERT_EQ(writeFileAtomically(target, "second", 0600), 0);
    EXPECT_EQ(read(target), "second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A target whose name is a directory cannot be replaced: the error comes
    // back and the temporary file goes.
    std::filesystem::create_directory(dir / "busy");
    EXPECT_NE(writeFileAtomically(dir / "busy", "x"), 0);
    // A missing parent directory must give exactly ENOENT; the count of two entries afterwards
    // shows that no temporary file survived either the successful writes or the failed ones.
    EXPECT_EQ(writeFileAtomically(dir / "missing" / "f", "x"), ENOENT);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // state.json and busy
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vkr::base
