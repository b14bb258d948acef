// Runs a piece of a test in a child process that has entered a network
// namespace of its own, with bridges holding private /24 networks, so that
// broadcasts never reach the machine's own network.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vkr::test {

// A bridge `name` with the addresses prefix + 1 .. prefix + hosts on one /24
// (prefix like "10.77.0."); the first address is also the client's.
struct Bridge {
    std::string name;
    std::string prefix;
    int hosts = 1;
};

struct ChildOutcome {
    bool skipped = false;  // namespaces cannot be made here
    bool ok = false;       // the body ran and gave 0
    std::string text;      // everything the body wrote
    // The body's findings, written as "key value" lines.
    std::map<std::string, long long> values;
};

// Forks; the child enters a new network namespace, brings lo up, makes the
// bridges, runs body with a stream to write its findings to, and exits with
// its result. Call it from a single-threaded test process (before threads).
ChildOutcome runInPrivateNetwork(const std::vector<Bridge>& bridges,
                                 const std::function<int(FILE* out)>& body);

}  // namespace vkr::test
