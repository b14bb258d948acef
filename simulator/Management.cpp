#include "simulator/Management.h"

namespace vkr::sim {

struct ManagementServer::State {
    std::vector<Appliance*> appliances;
    ManagementOptions options;
};

ManagementServer::ManagementServer(std::vector<Appliance*> appliances, ManagementOptions options)
    : state_(std::make_unique<State>(State{std::move(appliances), options})) {}

ManagementServer::~ManagementServer() { stop(); }

bool ManagementServer::start(std::string&) { return true; }

void ManagementServer::stop() {}

}  // namespace vkr::sim
