/*
 * Keeps the debug lines in a deque with a running character count, trimming from the front.
 */
#include "config/DebugLog.h"

namespace vkr::config {

std::size_t DebugLog::append(std::string line) {
    line += "\r\n";
    if (line.size() > limit_) {
        line.erase(0, line.size() - limit_);
    }
    std::size_t dropped = 0;
    // With limit 10 and lines of 5 and 4, appending "fgh" (5 with "\r\n") drops only the first
    // line, since 14 passes 10 and 9 does not.
    while (!lines_.empty() && size_ + line.size() > limit_) {
        size_ -= lines_.front().size();
        lines_.pop_front();
        ++dropped;
    }
    size_ += line.size();
    lines_.push_back(std::move(line));
    return dropped;
}

void DebugLog::clear() {
    lines_.clear();
    size_ = 0;
}

std::string DebugLog::text() const {
    std::string all;
    all.reserve(size_);
    for (const auto& line : lines_) {
        all += line;
    }
    return all;
}

}  // namespace vkr::config
