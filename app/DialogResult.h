// How the operator left a modal dialog.
#pragma once

namespace vkr::app {

enum class DialogResult { Ok, Cancel };

}  // namespace vkr::app
