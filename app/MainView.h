// What the shell's command logic needs from the main window. The Qt main
// window implements it; tests use a recording fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/DialogResult.h"

namespace vkr::app {

class MainView {
public:
    virtual ~MainView() = default;

    // Tools > Configuration and Upgrade with their toolbar buttons.
    virtual void setSelectionCommandsEnabled(bool enabled) = 0;
    // The first selected row in list order, if any.
    virtual std::optional<int> firstSelectedRow() const = 0;

    virtual void clearRows() = 0;
    // Inserts the row showing table slot index.
    virtual void insertRow(int index) = 0;
    // Inserts the rows in order, as insertRow would one by one.
    virtual void insertRows(const std::vector<int>& indexes) {
        for (int index : indexes) {
            insertRow(index);
        }
    }

    // The busy popup: show disables the main window, hide enables it first.
    virtual void showBusy(const std::string& caption, const std::string& message) = 0;
    virtual void hideBusy() = 0;

    virtual void showMessage(const std::string& text, const std::string& caption) = 0;
    // The upgrade variant of the password dialog: 1 for OK, 2 for Cancel.
    virtual DialogResult runUpgradePasswordDialog(std::string& password) = 0;
    // An existing *.frm file, or nothing when the operator cancelled.
    virtual std::optional<std::string> chooseFirmwareFile() = 0;
    virtual void runSearchByIpDialog() = 0;
    virtual void runAboutDialog() = 0;
    virtual void openUrl(const std::string& url) = 0;
    virtual void closeMainWindow() = 0;
};

// Runs long work (search, firmware upgrade) off the user-interface thread.
class Executor {
public:
    virtual ~Executor() = default;
    // Runs work on another thread and returns once it has finished; the
    // user interface keeps being served meanwhile.
    virtual void runInBackground(const std::function<void()>& work) = 0;
    // Called from the work: runs f on the user-interface thread and waits for it.
    virtual void runOnUiThread(const std::function<void()>& f) = 0;
};

}  // namespace vkr::app
