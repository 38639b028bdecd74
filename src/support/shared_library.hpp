#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "support/error.hpp"

// A library's entry points are listed once, as an X-macro of `X(field, symbol)`
// entries, and the list makes both the table of pointers and its binding:
//
//     #define ORVANTA_ZLIB_FNS(X) X(version, zlibVersion) X(crc, crc32)
//     struct ZlibFns { ORVANTA_ZLIB_FNS(ORVANTA_DL_FIELD) };
//     ... SharedLibrary::Binder bind(library); ZlibFns fns; ORVANTA_ZLIB_FNS(ORVANTA_DL_BIND)
//
// The field's type is the one the library's own header declares for `symbol`, and
// the name looked up is that same symbol's, so a field cannot be bound to another
// entry point, nor called with arguments its declaration does not take.

/// One field of a table of entry points: a pointer typed by the library's declaration.
// NOLINTNEXTLINE(bugprone-macro-parentheses): `field` is the name being declared.
#define ORVANTA_DL_FIELD(field, symbol) decltype(&::symbol) field = nullptr;
/// One binding of such a table: needs a `SharedLibrary::Binder bind` and the table
/// `fns` in scope.
#define ORVANTA_DL_BIND(field, symbol) bind(#symbol, fns.field);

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
    /// Called through `ORVANTA_DL_BIND`, which takes `name` and the type of `fn`
    /// from one declaration of the library's header.
    template <class Fn>
    requires std::is_function_v<std::remove_pointer_t<Fn>> Result<void> Bind(const char* name, Fn& fn)
    const {
        auto address = symbol(name);
        if (!address) return Fail(address.error());
        // dlsym hands out functions as data pointers; POSIX guarantees the round trip.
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
