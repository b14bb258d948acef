// vkr7200-sim: plays one or many VKR-7200 appliances in one process, each at
// its own IPv4 address, for tests, demonstrations and training.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "protocol/Frame.h"
#include "simulator/Appliance.h"
#include "simulator/ConfigServer.h"
#include "simulator/Management.h"

namespace {

using namespace vkr::sim;

// The only names --fault accepts; IsMember refuses others during parsing.
const std::set<std::string> kFaultModes = {
    fault::NoLoginAnswer,  fault::RefuseLogin, fault::DropAfterLogin, fault::Dribble,
    fault::BadMarker,      fault::BadMagic,    fault::BadVersion,     fault::LongText,
    fault::FloodDebug,     fault::NoAnswer,    fault::LateAnswer,     fault::DuplicateAnswer,
    fault::ForeignProduct, fault::Garbage,     fault::SetterFails,    fault::NameFails,
    fault::UpgradeBreaks,
};

// inet_pton writes the address in network byte order, and out keeps that order.
bool parseQuad(const std::string& text, std::uint32_t& out) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    out = a.s_addr;
    return true;
}

// The trailing %c catches extra text: input such as 02:00:0a:00:00:01x converts seven fields and
// is rejected. %x also takes values above 0xFF, which the loop refuses.
bool parseMac(const std::string& text, std::array<std::uint8_t, 6>& out) {
    unsigned b[6];
    char tail;
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        if (b[i] > 0xFF) {
            return false;
        }
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
    }
    return true;
}

// Prints the program name and the message to stderr and gives the exit code 1 for main to return.
int fail(const std::string& message) {
    std::cerr << "vkr7200-sim: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Simulated VKR-7200 network time servers: the configuration protocol on TCP and "
        "the discovery and management protocol on UDP, one appliance per address."};
    std::vector<std::string> addressTexts;
    unsigned fleet = 0;
    std::string password;
    std::string hostname = "vkr7200";
    std::uint32_t serial = 72000001;
    std::uint32_t version = 300;
    bool debug = false;
    bool dhcp = false;
    std::string netmaskText = "255.255.255.0";
    std::string gatewayText = "0.0.0.0";
    std::string macText;
    std::vector<std::string> faults;
    std::string stateFilePath;
    std::uint16_t port = vkr::protocol::kPort;
    unsigned debugIntervalMs = 500;

    app.add_option("--address", addressTexts,
                   "IPv4 address of an appliance (repeatable: one appliance each)")
        ->required()
        ->option_text("ADDRESS ... REQUIRED");
    app.add_option("--fleet", fleet,
                   "N appliances at consecutive addresses from the first --address (at most 254)")
        ->check(CLI::Range(1u, 254u));
    app.add_option("--password", password,
                   "appliance password, at most 15 characters (default empty)");
    app.add_option("--hostname", hostname,
                   "hostname, at most 40 characters; with several appliances each gets the suffix "
                   "-1, -2, ... in address order")
        ->capture_default_str();
    app.add_option("--serial", serial, "serial number of the first appliance; the others count up")
        ->capture_default_str();
    app.add_option("--version", version, "software version number")->capture_default_str();
    app.add_flag("--debug", debug, "start in debug mode (debug on, environment mode 1)");
    app.add_flag("--dhcp", dhcp, "report DHCP as on");
    bool openManagement = false;
    app.add_flag("--open-management", openManagement,
                 "the management login also accepts the empty password");
    app.add_option("--netmask", netmaskText, "netmask")->capture_default_str();
    app.add_option("--gateway", gatewayText, "gateway")->capture_default_str();
    app.add_option("--mac", macText,
                   "MAC address of the first appliance, xx:xx:xx:xx:xx:xx; the others count up "
                   "(default 02:00 followed by the address bytes)");
    app.add_option("--fault", faults, "fault mode (repeatable), applied to every appliance")
        ->check(CLI::IsMember(kFaultModes))
        ->option_text("MODE ...");
    app.add_option("--state-file", stateFilePath,
                   "JSON file rewritten after every commit and every management change");
    app.add_option("--port", port, "TCP port of the configuration protocol")->capture_default_str();
    app.add_option("--debug-interval-ms", debugIntervalMs,
                   "pause between debug lines while debug is on")
        ->check(CLI::Range(1u, 3600000u))
        ->capture_default_str();
    app.footer(
        "Fault modes: no-login-answer, refuse-login, drop-after-login, dribble (frames one byte at "
        "a time), bad-marker / bad-magic / bad-version (a damaged copy in front of every frame), "
        "long-text (127-character texts, a 24-character challenge, over-long text fields), "
        "flood-debug (numbered debug lines as fast as the client takes them, debug on or off); "
        "discovery: no-answer, late-answer, duplicate-answer, foreign-product, garbage, "
        "setter-fails, name-fails, upgrade-breaks.\n"
        "The time stream carries the current time in UTC. Prints 'ready' once every socket is "
        "bound; SIGTERM or SIGINT ends it.");
    // On --help or a parse error CLI11_PARSE returns from main with app.exit's code.
    CLI11_PARSE(app, argc, argv);

    std::vector<std::uint32_t> addresses;
    for (const auto& text : addressTexts) {
        std::uint32_t a;
        if (!parseQuad(text, a)) {
            return fail("not an IPv4 address: " + text);
        }
        addresses.push_back(a);
    }
    // A fleet counts up from its single address in host order and converts each result back with
    // htonl.
    if (fleet > 0) {
        if (addresses.size() != 1) {
            return fail("--fleet takes exactly one --address, the first of the fleet");
        }
        const std::uint32_t first = ntohl(addresses[0]);
        // Example from .250: --fleet 5 passes (250 + 5 = 255) and gives .250 to .254, while
        // --fleet 6 fails (256).
        if ((first & 0xFFu) + fleet > 255u) {
            return fail("--fleet " + std::to_string(fleet) + " from " + addressTexts[0] +
                        " runs past .254");
        }
        // Starts at 1 because the first address is already in the list.
        for (unsigned i = 1; i < fleet; ++i) {
            addresses.push_back(htonl(first + i));
        }
    }
    std::uint32_t netmask;
    std::uint32_t gateway;
    if (!parseQuad(netmaskText, netmask) || !parseQuad(gatewayText, gateway)) {
        return fail("netmask and gateway must be IPv4 addresses");
    }
    std::array<std::uint8_t, 6> mac{};
    if (!macText.empty() && !parseMac(macText, mac)) {
        return fail("not a MAC address: " + macText);
    }
    if (password.size() > 15) {
        return fail("the password has at most 15 characters");
    }
    // The longest suffix is a dash plus the digits of the count. With 12 appliances it is "-12", 3
    // characters, so a 38-character hostname fails (41) and 37 passes.
    const std::size_t suffixRoom =
        addresses.size() > 1 ? 1 + std::to_string(addresses.size()).size() : 0;
    if (hostname.size() + suffixRoom > 40) {
        return fail("the hostname has at most 40 characters");
    }

    // Duplicate --fault entries collapse here, so each appliance gets every mode once.
    const std::set<std::string> faultSet(faults.begin(), faults.end());
    // The appliances are owned here, and the servers get only the raw pointers. Declared before
    // the servers, they are destroyed after them.
    std::vector<std::unique_ptr<Appliance>> appliances;
    std::vector<Appliance*> pointers;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        ApplianceState s;
        s.address = addresses[i];
        s.serialNumber = serial + static_cast<std::uint32_t>(i);
        s.softwareVersion = version;
        // Suffixes start at -1 in address order; a single appliance keeps the bare hostname.
        s.hostname = addresses.size() > 1 ? hostname + "-" + std::to_string(i + 1) : hostname;
        s.password = password;
        s.openManagement = openManagement;
        s.netmask = netmask;
        s.gateway = gateway;
        s.dhcp = dhcp;
        s.committed.debug = debug;
        s.environmentMode = debug ? 1 : 0;
        if (macText.empty()) {
            s.macAddress = {0x02, 0x00};
            std::memcpy(s.macAddress.data() + 2, &addresses[i], 4);
        } else {
            s.macAddress = mac;
            // The last three bytes count up as one 24-bit number, so a given ...:00:00:ff becomes
            // ...:00:01:00 for the second appliance; the first three bytes are never changed.
            std::uint32_t tail =
                (std::uint32_t{mac[3]} << 16 | std::uint32_t{mac[4]} << 8 | mac[5]) +
                static_cast<std::uint32_t>(i);
            s.macAddress[3] = static_cast<std::uint8_t>(tail >> 16);
            s.macAddress[4] = static_cast<std::uint8_t>(tail >> 8);
            s.macAddress[5] = static_cast<std::uint8_t>(tail);
        }
        const char kernel[] = "2.6.36-vkr";
        // sizeof kernel counts the terminating NUL, so the NUL is copied too.
        std::memcpy(s.kernelInfo.data(), kernel, sizeof kernel);
        appliances.push_back(std::make_unique<Appliance>(std::move(s), faultSet));
        pointers.push_back(appliances.back().get());
    }

    std::unique_ptr<StateFile> stateFile;
    // The state file is written once before any server starts, so an unwritable path ends the
    // program before a socket is bound.
    if (!stateFilePath.empty()) {
        stateFile = std::make_unique<StateFile>(stateFilePath);
        stateFile->setAppliances({pointers.begin(), pointers.end()});
        std::string error;
        if (!stateFile->write(error)) {
            return fail(error);
        }
        // Appliances get the state file only after that first write succeeded.
        for (Appliance* a : pointers) {
            a->setStateFile(stateFile.get());
        }
    }

    // Every thread started from here on inherits the blocked signals; main
    // alone takes them, with sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, a write to a closed peer returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    ConfigServerOptions configOptions;
    configOptions.port = port;
    configOptions.debugInterval = std::chrono::milliseconds(debugIntervalMs);
    ConfigServer config(pointers, configOptions);
    ManagementServer management(pointers);
    std::string error;
    // The configuration server starts first, so when the management server cannot start, the
    // running one is stopped before exiting.
    if (!config.start(error)) {
        return fail(error);
    }
    if (!management.start(error)) {
        config.stop();
        return fail(error);
    }
    // endl flushes, so a process reading this output sees "ready" as soon as every socket is
    // bound.
    std::cout << "ready" << std::endl;

    int received = 0;
    // Blocks until SIGTERM or SIGINT arrives; the servers then stop in the reverse order of their
    // start.
    sigwait(&signals, &received);
    management.stop();
    config.stop();
    return 0;
}
