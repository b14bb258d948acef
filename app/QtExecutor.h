// Runs long work on a thread of its own while the user-interface thread keeps
// serving events (the busy popup keeps painting), then returns.
#pragma once

#include "app/MainView.h"

namespace vkr::app {

class QtExecutor : public Executor {
public:
    void runInBackground(const std::function<void()>& work) override;
    void runOnUiThread(const std::function<void()>& f) override;
};

}  // namespace vkr::app
