/*
 * Loads libcurl and, when the certificate store needs them, OpenSSL 3's libcrypto and libssl at
 * run time, binding each entry point named in the X-macro lists into a table of function pointers.
 * Each loader runs at most once per process and keeps its result in a function-local static, so
 * every later call gets the same table or the same error. The certificate-store loader goes
 * through curl() first and refuses any libcurl whose TLS library is not OpenSSL 3.
 */
#include "github/curl_api.hpp"

#include <string_view>

#include <fmt/format.h>

#include "support/shared_library.hpp"

namespace orvanta::github::detail {

using support::Fail;
using support::Result;

namespace {

Result<CurlFns> loadCurl(const char* soname) {
    auto library = support::SharedLibrary::Open(soname, "libcurl");
    if (!library) return Fail(library.error());
    CurlFns fns;
    support::SharedLibrary::Binder bind(*library);
    // A symbol that cannot be bound leaves its error in the binder, which is checked once after
    // every symbol has been tried.
    ORVANTA_CURL_FNS(ORVANTA_DL_BIND)
    if (!bind.Result()) return Fail(bind.Result().error());
    // Without it no handle may be made: libcurl's TLS and name lookup are not ready.
    if (const CURLcode code = fns.globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return Fail(fmt::format("não foi possível iniciar a libcurl: {}", fns.easyStrerror(code)));
    }
    return fns;
}

Result<TlsStoreFns> loadTlsStore() {
    const auto& loaded = curl();
    if (!loaded) return Fail(loaded.error());
    const curl_version_info_data* info = loaded->versionInfo(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr ||
        std::string_view(info->ssl_version).substr(0, 10) != "OpenSSL/3.") {
        return Fail("a libcurl carregada não usa o OpenSSL 3");
    }
    // Already in the process with libcurl: opening them again only finds them.
    auto crypto = support::SharedLibrary::Open("libcrypto.so.3", "libcrypto");
    if (!crypto) return Fail(crypto.error());
    auto ssl = support::SharedLibrary::Open("libssl.so.3", "libssl");
    if (!ssl) return Fail(ssl.error());
    TlsStoreFns fns;
    {
        support::SharedLibrary::Binder bind(*crypto);
        ORVANTA_CRYPTO_FNS(ORVANTA_DL_BIND)
        if (!bind.Result()) return Fail(bind.Result().error());
    }
    {
        support::SharedLibrary::Binder bind(*ssl);
        ORVANTA_SSL_FNS(ORVANTA_DL_BIND)
        if (!bind.Result()) return Fail(bind.Result().error());
    }
    return fns;
}

}  // namespace

const Result<TlsStoreFns>& tlsStore() {
    // C++ makes this initialisation thread-safe, and a failure is kept as well, so the loading is
    // never tried again.
    static const Result<TlsStoreFns> loaded = loadTlsStore();
    return loaded;
}

const Result<CurlFns>& curl() {
    static const Result<CurlFns> loaded = loadCurl("libcurl.so.4");
    return loaded;
}

}  // namespace orvanta::github::detail
