// Secrets (passwords and what carries them) are wiped before their memory is
// given back, so that they do not linger in freed heap or stack.
#pragma once

#include <cstddef>
#include <string>

namespace vkr::base {

// Zeroes size bytes at data; the compiler may not leave it out.
void wipe(void* data, std::size_t size);

// Wipes a container's bytes (a string, a vector) when the scope ends, on
// every way out; for buffers that carry a secret for a moment.
template <typename Container>
class WipeOnExit {
public:
    explicit WipeOnExit(Container& c) : c_(c) {}
    ~WipeOnExit() { wipe(c_.data(), c_.size() * sizeof(*c_.data())); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Container& c_;
};

// A string that holds a secret and wipes it when it goes. Copies are explicit
// (copy()), so that no unwiped copy is made by accident.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string text) : text_(std::move(text)) {}
    ~SecretString() { clear(); }

    SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            clear();
            text_ = std::move(other.text_);
            other.clear();
        }
        return *this;
    }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    SecretString copy() const { return SecretString(text_); }

    std::string& str() { return text_; }
    const std::string& str() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // Wipes the text and leaves it empty.
    void clear() {
        wipe(text_.data(), text_.size());
        text_.clear();
    }

    friend bool operator==(const SecretString& a, const SecretString& b) {
        return a.text_ == b.text_;
    }

private:
    std::string text_;
};

}  // namespace vkr::base
