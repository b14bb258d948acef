// One appliance and its management handler, without sockets: the fake
// below stands for what the poll loop does with them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Ipv4.h"
#include "simulator/ManagementHandler.h"

namespace vkr::sim::test {

inline std::uint32_t ip(const char* text) {
    return base::parseIpv4(text).value();
}

inline const wire::Mac kMac{0x02, 0x00, 0x5e, 0x10, 0x72, 0x00};
inline const Peer kPeer{ip("127.0.0.1"), 0x3930};
inline const char* const kPassword = "secret";

struct FakeSockets : ManagementSockets {
    std::uint32_t bound = ip("10.1.2.3");
    std::set<std::uint32_t> others;  // addresses other appliances are bound to
    bool bindWorks = true;
    std::optional<std::uint16_t> uploadPort = 40947;
    std::vector<std::uint32_t> binds;
    int listenerOpened = 0;

    std::uint32_t boundAddress() const override { return bound; }
    bool addressTaken(std::uint32_t address) const override {
        return address == bound || others.count(address) != 0;
    }
    bool bindNewAddress(std::uint32_t address) override {
        binds.push_back(address);
        return bindWorks;
    }
    std::optional<std::uint16_t> openUploadListener() override {
        ++listenerOpened;
        return uploadPort;
    }
};

inline ApplianceState initialState() {
    ApplianceState s;
    s.serialNumber = 7200;
    s.softwareVersion = 300;
    s.hostname = "clock";
    s.password = kPassword;
    s.address = ip("10.1.2.3");
    s.netmask = ip("255.255.255.0");
    s.gateway = ip("10.1.2.1");
    s.macAddress = kMac;
    s.kernelInfo = {'2', '.', '6'};
    return s;
}

// An appliance with the given faults and its handler; ask() sends one request
// with a fresh id (unless the request has one) and decodes the answer.
struct HandlerRig {
    explicit HandlerRig(std::set<std::string> faults = {}, ApplianceState initial = initialState())
        : appliance(std::move(initial), std::move(faults)) {}

    wire::Message request(wire::Type type, std::uint32_t interface = 0, std::uint32_t value = 0) {
        wire::Message m;
        m.type = type;
        m.id = ++lastId;
        m.mac = kMac;
        m.values[wire::field::Interface] = interface;
        m.values[wire::field::Value] = value;
        return m;
    }

    Reply send(const wire::Message& m, const Peer& peer = kPeer) { return handler.handle(m, peer); }

    // The decoded answer; nothing when no answer goes out.
    std::optional<wire::Message> ask(const wire::Message& m, const Peer& peer = kPeer) {
        const Reply reply = send(m, peer);
        if (reply.answer.empty()) {
            return std::nullopt;
        }
        wire::Message answer;
        if (wire::decode(reply.answer, answer) != wire::DecodeError::None) {
            ADD_FAILURE() << "the answer does not decode";
            return std::nullopt;
        }
        return answer;
    }

    // A session token, from a real login.
    std::uint32_t login() {
        auto m = request(wire::Type::Login);
        m.text = kPassword;
        const auto answer = ask(m);
        return answer && answer->status == wire::StatusOk ? answer->values[0] : 0;
    }

    Appliance appliance;
    FakeSockets sockets;
    ManagementHandler handler{appliance, sockets, 7200};
    std::uint32_t lastId = 0x1000;
};

}  // namespace vkr::sim::test
