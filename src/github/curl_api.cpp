#include "github/curl_api.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace orvanta::github {

namespace {
std::string loaderReason() {
    const char* why = dlerror();
    return why != nullptr ? why : "motivo desconhecido";
}
}  // namespace

support::Result<CurlLibrary> CurlLibrary::Open(const char* soname) {
    // RTLD_LOCAL: its symbols (and those of its TLS library) stay out of the
    // global namespace, so nothing else the process loads later binds to them.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return support::Fail(fmt::format("não foi possível carregar a libcurl: {}", loaderReason()));
    }
    return CurlLibrary(handle);
}

support::Result<void*> CurlLibrary::symbol(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        return support::Fail(fmt::format("a libcurl carregada não tem {}: {}", name, loaderReason()));
    }
    return address;
}

}  // namespace orvanta::github
