#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace orvanta::ui {

/// What a query tells the loading screen while it runs (a rate limit waited out).
/// Written on the query's worker thread, read by the view on the loop's thread;
/// shared by every copy of the model.
class LoadingNote {
public:
    void Set(std::string text) {
        std::lock_guard lock(mu_);
        text_ = std::move(text);
    }
    std::string Get() const {
        std::lock_guard lock(mu_);
        return text_;
    }

private:
    mutable std::mutex mu_;
    std::string text_;
};

}  // namespace orvanta::ui
