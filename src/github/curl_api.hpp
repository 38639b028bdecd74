#pragma once

#include "support/error.hpp"

namespace orvanta::github {

inline constexpr const char* CurlSoname = "libcurl.so.4";

/// libcurl, opened on first use instead of at start: it drags in dozens of
/// libraries (TLS, LDAP, Kerberos, HTTP/2...) whose relocation alone costs more
/// than the whole run of a command that sends no request. Once opened it stays
/// open until the process ends.
class CurlLibrary {
public:
    /// Opens the library `soname`; the error names libcurl and the loader's reason.
    static support::Result<CurlLibrary> Open(const char* soname);

    /// Sets `fn` to the entry point `name`; an error when this libcurl lacks it.
    template <class Fn>
    support::Result<void> Bind(const char* name, Fn& fn) const {
        auto address = symbol(name);
        if (!address) return support::Fail(address.error());
        fn = reinterpret_cast<Fn>(*address);
        return {};
    }

private:
    explicit CurlLibrary(void* handle) : handle_(handle) {}
    support::Result<void*> symbol(const char* name) const;

    void* handle_;
};

}  // namespace orvanta::github
