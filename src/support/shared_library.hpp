#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvanta::support {

/// A shared library opened on first use instead of linked: libraries that drag in
/// dozens of others (TLS, GLib...) would otherwise be relocated at the start of
/// every command, also of those that never use them. Once opened it stays open
/// until the process ends.
class SharedLibrary {
public:
    /// Opens `soname`; `what` names the library in errors ("libcurl").
    static Result<SharedLibrary> Open(const char* soname, std::string_view what);

    /// Sets `fn` to the entry point `name`; an error when this library lacks it.
    template <class Fn>
    Result<void> Bind(const char* name, Fn& fn) const {
        auto address = symbol(name);
        if (!address) return Fail(address.error());
        fn = reinterpret_cast<Fn>(*address);
        return {};
    }

    /// Binds a loader's table of entry points one after another and keeps the first
    /// failure, so the table reads as a list: `bind("f", fns.f); ...; bind.Result()`.
    class Binder {
    public:
        explicit Binder(const SharedLibrary& library) : library_(library) {}
        template <class Fn>
        void operator()(const char* name, Fn& fn) {
            if (result_) result_ = library_.Bind(name, fn);
        }
        const support::Result<void>& Result() const { return result_; }

    private:
        const SharedLibrary& library_;
        support::Result<void> result_;
    };

private:
    SharedLibrary(void* handle, std::string_view what) : handle_(handle), what_(what) {}
    Result<void*> symbol(const char* name) const;

    void* handle_;
    std::string what_;
};

}  // namespace orvanta::support
