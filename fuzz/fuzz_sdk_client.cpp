// The client side of the discovery and management protocol against a hostile
// appliance: libvuza_sdk and the device registry on top of it search, fetch
// every detail and set every value while a fake appliance answers each
// request with datagrams the fuzzer chose. Runs over loopback inside a
// private network namespace made at start-up.
//
// Input: a list of answers, each a control byte, a length byte and the bytes.
// Control bits: 0x01 copy the request's id into the answer, 0x02 make it an
// answer of the request's type, 0x04 another answer follows for the same
// request (duplicates, stale answers). Once the input is used up the fake
// appliance stays silent and every further call times out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "devices/DeviceTable.h"
#include "fuzz/PrivateNetwork.h"
#include "sdk/wire/Wire.h"

namespace {

namespace wire = vkr::sdk::wire;
namespace dev = vkr::devices;

constexpr std::uint32_t kAppliance = 0x0200007f;  // 127.0.0.2

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_sdk_client: %s\n", what);
        std::abort();
    }
}

// The real library with short waits: a silent appliance costs milliseconds.
class QuickLibrary final : public dev::VendorLibrary {
public:
    std::int32_t setSearchOpt(std::uint32_t, std::uint32_t) override {
        return inner_->setSearchOpt(5, 1);
    }
    std::int32_t enumSearch(
        std::uint32_t target,
        const std::function<std::int32_t(const dev::SearchResult*)>& f) override {
        return inner_->enumSearch(target, f);
    }
    std::int32_t attach(const dev::SearchResult* r, std::int32_t* h) override {
        return inner_->attach(r, h);
    }
    std::int32_t detach(std::int32_t h) override { return inner_->detach(h); }
    std::int32_t getIfConfig(std::int32_t h, std::int32_t i, std::uint32_t* out,
                             dev::InterfaceConfig* c) override {
        return inner_->getIfConfig(h, i, out, c);
    }
    std::int32_t getIPConfig(std::int32_t h, std::int32_t w, std::int32_t* d) override {
        return inner_->getIPConfig(h, w, d);
    }
    std::int32_t getName(std::int32_t h, char name[DSC_NAME_SIZE]) override {
        return inner_->getName(h, name);
    }
    std::int32_t getEnvironmentMode(std::int32_t h, std::int32_t* m) override {
        return inner_->getEnvironmentMode(h, m);
    }
    std::int32_t getKernelInfo(std::int32_t h, dev::KernelInfo* k) override {
        return inner_->getKernelInfo(h, k);
    }
    std::int32_t setIPConfig(std::int32_t h, std::int32_t i, std::int32_t d) override {
        return inner_->setIPConfig(h, i, d);
    }
    std::int32_t setIP(std::int32_t h, std::int32_t i, std::uint32_t a) override {
        return inner_->setIP(h, i, a);
    }
    std::int32_t setNetmask(std::int32_t h, std::int32_t i, std::uint32_t m) override {
        return inner_->setNetmask(h, i, m);
    }
    std::int32_t setGateway(std::int32_t h, std::int32_t i, std::uint32_t g) override {
        return inner_->setGateway(h, i, g);
    }
    std::int32_t setName(std::int32_t h, const char* n) override { return inner_->setName(h, n); }
    std::int32_t login(std::int32_t h, const char* p) override { return inner_->login(h, p); }
    std::int32_t logout(std::int32_t h) override { return inner_->logout(h); }
    std::int32_t setUpgradeTimeout(std::int32_t h, std::uint32_t t) override {
        return inner_->setUpgradeTimeout(h, t);
    }
    std::int32_t upgradeKernel(std::int32_t h, const char* p) override {
        return inner_->upgradeKernel(h, p);
    }

private:
    std::unique_ptr<dev::VendorLibrary> inner_ = dev::makeSdkVendorLibrary();
};

class NullSink : public dev::MessageSink {
public:
    void showMessage(const std::string&, const std::string&) override {}
};

// Answers every request with the next scripted datagrams, on its own thread.
class FakeAppliance {
public:
    explicit FakeAppliance(std::span<const std::uint8_t> script) : script_(script) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kAppliance;
        a.sin_port = htons(wire::kPort);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        check(::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0, "bind");
        thread_ = std::thread([this] { run(); });
    }
    ~FakeAppliance() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) {
                continue;
            }
            std::array<std::uint8_t, 2048> request;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const auto n = ::recvfrom(fd_, request.data(), request.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &len);
            if (n < static_cast<ssize_t>(wire::kHeaderSize)) {
                continue;
            }
            bool more = true;
            while (more && script_.size() >= 2) {
                const std::uint8_t control = script_[0];
                const std::size_t size = std::min<std::size_t>(script_[1], script_.size() - 2);
                std::vector<std::uint8_t> answer(script_.begin() + 2,
                                                 script_.begin() + 2 + static_cast<long>(size));
                script_ = script_.subspan(2 + size);
                more = (control & 0x04) != 0;
                if ((control & 0x01) && answer.size() >= 12) {
                    std::copy_n(request.begin() + 8, 4, answer.begin() + 8);
                }
                if ((control & 0x02) && answer.size() >= 6) {
                    answer[5] = static_cast<std::uint8_t>(request[5] | wire::kAnswerBit);
                }
                ::sendto(fd_, answer.data(), answer.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&from), len);
            }
        }
    }

    std::span<const std::uint8_t> script_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check(vkr::fuzz::enterPrivateNetwork(), "cannot make a private network namespace");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeAppliance appliance({data, size});
    QuickLibrary library;
    NullSink sink;
    {
        dev::DeviceTable table(library);
        table.enumerate(kAppliance);
        for (std::size_t slot : table.fetchAllDetails(sink)) {
            dev::DeviceRecord* r = table.lookup(static_cast<long long>(slot));
            check(r != nullptr, "a listed slot without a record");
            const std::string name = r->hostname();
            check(name.size() <= wire::kNameChars && name.find('\0') == std::string::npos,
                  "hostname");
            (void)dev::formatMacAddress(r->macAddress());
            r->setHostname("fuzz-renamed");
            r->setDhcp(r->dhcpEnabled() ? 0 : 1);
            r->setAddress(0x0300007f);
            r->setNetmask(htonl(0xFFFFFF00u));
            r->setGateway(0x0100007f);
            (void)r->loginAndUpgrade("fuzz-pass", "/nonexistent/image.frm");
        }
    }
    return 0;
}
