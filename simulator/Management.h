// The appliance side of the discovery and management protocol: UDP search
// and management requests, and the TCP firmware upload. One thread serves
// every appliance of the process with poll: one UDP socket per appliance for
// its unicast requests and answers, one wildcard socket for broadcasts. What
// a request means is ManagementHandler's (socket-free); the upload stream is
// UploadReceiver's; this is the loop that moves their bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/Appliance.h"

namespace vkr::sim {

struct ManagementOptions {
    std::uint16_t udpPort = 40946;
    std::uint16_t uploadPort = 40947;  // 0: any free port, told in the answer
    // With the late-answer fault: past the client's usual 500 ms per try.
    unsigned lateAnswerMs = 800;
    // An upload that stays silent this long is dropped.
    unsigned uploadIdleMs = 30000;
};

class ManagementServer {
public:
    ManagementServer(std::vector<Appliance*> appliances, ManagementOptions options = {});
    ~ManagementServer();

    // Binds every socket; false with a reason when one cannot be bound.
    bool start(std::string& error);
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vkr::sim
