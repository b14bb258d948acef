/*
 * Declares the simulator's command line with CLI11 and reads it into the caller's Options. Two
 * helpers register the appliance options and the process options on one CLI::App, which
 * parseCommandLine builds, gives the fault-mode footer, and parses. Each value lands directly in
 * an Options field. Where capture_default_str is set, the field's starting value is what help
 * shows as the default. Range and membership checks run during parsing, so a bad value ends the
 * program with CLI11's message instead of reaching the caller.
 */
#include "simulator/Options.h"

#include <set>

#include <CLI/CLI.hpp>

#include "simulator/Appliance.h"

namespace vkr::sim {

namespace {

// The only names --fault accepts: IsMember rejects any other value while parsing, so later code
// never sees an unknown mode.
const std::set<std::string> kFaultModes = {
    fault::NoLoginAnswer,  fault::RefuseLogin, fault::DropAfterLogin, fault::Dribble,
    fault::BadMarker,      fault::BadMagic,    fault::BadVersion,     fault::LongText,
    fault::FloodDebug,     fault::NoAnswer,    fault::LateAnswer,     fault::DuplicateAnswer,
    fault::ForeignProduct, fault::Garbage,     fault::SetterFails,    fault::NameFails,
    fault::UpgradeBreaks,
};

// Shown below the option list by --help; it names the same modes as kFaultModes and adds what the
// less obvious ones do.
const char* const kFooter =
    "Fault modes: no-login-answer, refuse-login, drop-after-login, dribble (frames one byte at "
    "a time), bad-marker / bad-magic / bad-version (a damaged copy in front of every frame), "
    "long-text (127-character texts, a 24-character challenge, over-long text fields), "
    "flood-debug (numbered debug lines as fast as the client takes them, debug on or off); "
    "discovery: no-answer, late-answer, duplicate-answer, foreign-product, garbage, "
    "setter-fails, name-fails, upgrade-breaks.\n"
    "The time stream carries the current time in UTC. Prints 'ready' once every socket is "
    "bound; SIGTERM or SIGINT ends it.";

void addApplianceOptions(CLI::App& app, Options& o) {
    // required() makes parsing fail when no --address is given; option_text changes only how help
    // shows the option.
    app.add_option("--address", o.addresses,
                   "IPv4 address of an appliance (repeatable: one appliance each)")
        ->required()
        ->option_text("ADDRESS ... REQUIRED");
    // Left at 0 when absent; when given, CLI::Range refuses 0 and anything over 254.
    app.add_option("--fleet", o.fleet,
                   "N appliances at consecutive addresses from the first --address (at most 254)")
        ->check(CLI::Range(1u, 254u));
    app.add_option("--password", o.password,
                   "appliance password, at most 15 characters (default empty)");
    // capture_default_str lets help print the starting value of o.hostname as the default.
    app.add_option("--hostname", o.hostname,
                   "hostname, at most 40 characters; with several appliances each gets the suffix "
                   "-1, -2, ... in address order")
        ->capture_default_str();
    app.add_option("--serial", o.serial,
                   "serial number of the first appliance; the others count up")
        ->capture_default_str();
    app.add_option("--version", o.version, "software version number")->capture_default_str();
    app.add_flag("--debug", o.debug, "start in debug mode (debug on, environment mode 1)");
    app.add_flag("--dhcp", o.dhcp, "report DHCP as on");
    app.add_flag("--open-management", o.openManagement,
                 "the management login also accepts the empty password");
    app.add_option("--netmask", o.netmask, "netmask")->capture_default_str();
    app.add_option("--gateway", o.gateway, "gateway")->capture_default_str();
    app.add_option("--mac", o.mac,
                   "MAC address of the first appliance, xx:xx:xx:xx:xx:xx; the others count up "
                   "(default 02:00 followed by the address bytes)");
}

void addProcessOptions(CLI::App& app, Options& o) {
    // Each occurrence appends one entry, so a mode given twice appears twice in the vector.
    app.add_option("--fault", o.faults, "fault mode (repeatable), applied to every appliance")
        ->check(CLI::IsMember(kFaultModes))
        ->option_text("MODE ...");
    app.add_option("--state-file", o.stateFile,
                   "JSON file rewritten after every commit and every management change");
    app.add_option("--port", o.port, "TCP port of the configuration protocol")
        ->capture_default_str();
    // From 1 ms to one hour inclusive; 0 is refused during parsing.
    app.add_option("--debug-interval-ms", o.debugIntervalMs,
                   "pause between debug lines while debug is on")
        ->check(CLI::Range(1u, 3600000u))
        ->capture_default_str();
}

}  // namespace

// CLI11_PARSE returns app.exit's code from this function on --help or on a parse error, after
// printing the message, so reaching the end means parsing succeeded and nullopt tells the caller
// to go on.
std::optional<int> parseCommandLine(int argc, char** argv, Options& options) {
    CLI::App app{
        "Simulated VKR-7200 network time servers: the configuration protocol on TCP and "
        "the discovery and management protocol on UDP, one appliance per address."};
    addApplianceOptions(app, options);
    addProcessOptions(app, options);
    app.footer(kFooter);
    CLI11_PARSE(app, argc, argv);
    return std::nullopt;
}

}  // namespace vkr::sim
