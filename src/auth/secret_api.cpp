#include "auth/secret_api.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace orvanta::auth {

namespace {
std::string loaderReason() {
    const char* why = dlerror();
    return why != nullptr ? why : "motivo desconhecido";
}
}  // namespace

support::Result<SecretLibrary> SecretLibrary::Open(const char* soname) {
    // RTLD_LOCAL: GLib's symbols stay out of the global namespace; lookups on
    // the handle still reach them, as dependencies of libsecret.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return support::Fail(fmt::format("não foi possível carregar a libsecret: {}", loaderReason()));
    }
    return SecretLibrary(handle);
}

support::Result<void*> SecretLibrary::symbol(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        return support::Fail(fmt::format("a libsecret carregada não tem {}: {}", name, loaderReason()));
    }
    return address;
}

}  // namespace orvanta::auth
