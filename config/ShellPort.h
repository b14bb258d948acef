// What the Configuration workflow needs from the application shell. The
// shell (app/) implements it with its busy popup, password dialog, message
// boxes and event loop; tests implement it with a recording fake.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/Secret.h"

namespace vkr::config {

class ShellPort {
public:
    virtual ~ShellPort() = default;

    // The busy popup: show disables the main window, hide enables it again.
    virtual void showBusy(const std::string& caption, const std::string& message) = 0;
    virtual void hideBusy() = 0;
    virtual void setMainWindowEnabled(bool enabled) = 0;
    // Gives the main window the keyboard focus.
    virtual void focusMainWindow() = 0;

    // Runs the password dialog (at most 15 characters kept). Gives the typed
    // text for OK (an empty field: the empty password), nothing for Cancel.
    virtual std::optional<base::SecretString> runPasswordDialog() = 0;

    // A message box with exactly this text and caption, OK button; returns
    // when the operator has dismissed it.
    virtual void showMessage(const std::string& text, const std::string& caption) = 0;

    // Runs f on the user-interface thread, after what is already queued.
    // Safe to call from any thread.
    virtual void post(std::function<void()> f) = 0;
    // Runs f on the user-interface thread once delay has passed, without
    // blocking the event loop meanwhile.
    virtual void postDelayed(std::chrono::milliseconds delay, std::function<void()> f) = 0;
};

}  // namespace vkr::config
