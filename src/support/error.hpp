#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvanta::support {

/// An error as a value: the user-facing message, an optional wrapped cause and an
/// optional identity that marks a sentinel error (tested with `Is`).
/// Copies share the cause chain, which is immutable.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    /// A new sentinel: an error with an identity of its own. Keep it in a
    /// namespace-scope constant and test for it with `Is`.
    static Error Sentinel(std::string message) {
        static std::atomic<std::uint64_t> next{1};
        Error e(std::move(message));
        e.id_ = next.fetch_add(1);
        return e;
    }

    /// An error with the given full message that keeps `cause` wrapped inside.
    static Error Wrapping(std::string message, Error cause) {
        Error e(std::move(message));
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }

    const std::string& Message() const noexcept { return message_; }
    const Error* Cause() const noexcept { return cause_.get(); }
    std::uint64_t Id() const noexcept { return id_; }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::uint64_t id_ = 0;  // 0: no identity
};

template <class T>
using Result = std::expected<T, Error>;

/// `prefix + cause.Message()`, keeping the cause inside (the "...: %w" form).
inline Error Wrap(std::string_view prefix, Error cause) {
    std::string message(prefix);
    message += cause.Message();
    return Error::Wrapping(std::move(message), std::move(cause));
}

/// True when `err` or any cause it wraps is the sentinel `target`.
inline bool Is(const Error& err, const Error& target) {
    if (target.Id() == 0) return false;
    for (const Error* e = &err; e != nullptr; e = e->Cause()) {
        if (e->Id() == target.Id()) return true;
    }
    return false;
}

/// A formatted error: `Errorf("erro ao listar repos: {}", x)`.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
}

/// Shorthand for returning a failure from a function that returns `Result<T>`.
inline std::unexpected<Error> Fail(Error err) {
    return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace orvanta::support
