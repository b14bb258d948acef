// What the client does with one received frame, apart from sockets and
// threads: the login handlers answer the Challenge and act on the
// LoginResult, the settings and status messages go to the listener. The
// session supplies the connection side through FrameDispatchTarget; tests and
// the fuzzer supply their own.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "protocol/ConfigSession.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

namespace vkr::protocol {

class FrameDispatchTarget {
public:
    virtual ~FrameDispatchTarget() = default;

    // Sends one whole frame on the connection the frame came from.
    virtual bool sendFrame(std::span<const std::uint8_t> frame) = 0;
    // The digest of the login password followed by challenge.
    virtual Digest challengeDigest(std::string_view challenge) = 0;
    // A LoginResult arrived. False when it must be ignored: the time-out
    // has been reported already, or the connection is closing.
    virtual bool takeLoginResult(bool accepted) = 0;
    // Wipes the copy of the password the login was made with.
    virtual void clearLoginPassword() = 0;
    // Calls the listener, unless the connection is closing; never two calls at once.
    virtual void notify(const std::function<void(SessionListener&)>& call) = 0;
};

// Handles one frame; frames of other groups and unknown sub-commands are ignored.
void dispatchFrame(const Frame& frame, FrameDispatchTarget& target);

// Overwrites a buffer in a way the compiler may not optimise away.
void wipe(void* data, std::size_t size);

}  // namespace vkr::protocol
