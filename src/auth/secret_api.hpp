#pragma once

#include "support/error.hpp"

namespace orvanta::auth {

inline constexpr const char* SecretSoname = "libsecret-1.so.0";

/// libsecret, opened on first use instead of at start: with GLib and GIO it
/// brings a dozen libraries that only the token store needs, and only when a
/// session bus is there. GLib's own entry points are found through it too, as
/// its dependencies. Once opened it stays open until the process ends: GLib's
/// type system cannot be unloaded.
class SecretLibrary {
public:
    /// Opens the library `soname`; the error names libsecret and the loader's reason.
    static support::Result<SecretLibrary> Open(const char* soname);

    /// Sets `fn` to the entry point `name` of libsecret or of a library it
    /// depends on; an error when none of them has it.
    template <class Fn>
    support::Result<void> Bind(const char* name, Fn& fn) const {
        auto address = symbol(name);
        if (!address) return support::Fail(address.error());
        fn = reinterpret_cast<Fn>(*address);
        return {};
    }

private:
    explicit SecretLibrary(void* handle) : handle_(handle) {}
    support::Result<void*> symbol(const char* name) const;

    void* handle_;
};

}  // namespace orvanta::auth
