// The appliances of one process as the command line describes them: one per
// --address, or --fleet of them at consecutive addresses, each with its own
// serial number, hostname suffix and MAC, and the state file they share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/Appliance.h"
#include "simulator/Options.h"

namespace vkr::sim {

// The starting state of every appliance, in address order; nothing, with the
// reason in error, when the options do not describe appliances.
std::optional<std::vector<ApplianceState>> planFleet(const Options& options, std::string& error);

class Fleet {
public:
    // The appliances, with their fault modes; with --state-file the file is
    // written once before anything runs. Nothing, with the reason in error,
    // when the options are refused or the file cannot be written.
    static std::unique_ptr<Fleet> create(const Options& options, std::string& error);

    const std::vector<Appliance*>& appliances() const { return pointers_; }

private:
    Fleet() = default;
    bool attachStateFile(const std::string& path, std::string& error);

    std::vector<std::unique_ptr<Appliance>> appliances_;
    std::vector<Appliance*> pointers_;
    std::unique_ptr<StateFile> stateFile_;
};

}  // namespace vkr::sim
