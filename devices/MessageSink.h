#pragma once

#include <string>

namespace vkr::devices {

// Where a library operation reports a failure the operator must see: a
// message box in the client, standard error in vkrctl, a recording in tests.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const std::string& text, const std::string& caption) = 0;
};

}  // namespace vkr::devices
