// The command ids of the main window's menu and toolbar. Menu and toolbar
// share one QAction per command, so 100/200, 110/201 and 112/202 dispatch alike.
#pragma once

namespace vkr::app {

enum class CommandId : int {
    BroadcastSearch = 100,
    SearchByIp = 101,
    Exit = 102,
    Configuration = 110,
    Upgrade = 112,
    Support = 120,
    About = 121,
    ToolbarSearch = 200,
    ToolbarConfiguration = 201,
    ToolbarUpgrade = 202,
    ToolbarHelp = 203,
};

}  // namespace vkr::app
