// The text of debugTextField: the lines the appliance sent, each followed by
// "\r\n", held under a character limit. When a new line would pass the limit
// the oldest lines go first, so the newest text is never the part that is lost.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace vkr::config {

inline constexpr std::size_t kDebugTextLimit = 5242880;

class DebugLog {
public:
    explicit DebugLog(std::size_t limit = kDebugTextLimit) : limit_(limit) {}

    // Appends line + "\r\n" and gives how many of the oldest lines were
    // dropped to make room. A single line longer than the limit is cut.
    std::size_t append(std::string line);
    void clear();

    std::string text() const;
    std::size_t size() const { return size_; }
    std::size_t lineCount() const { return lines_.size(); }
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
    std::deque<std::string> lines_;  // each with its "\r\n"
    std::size_t size_ = 0;
};

}  // namespace vkr::config
