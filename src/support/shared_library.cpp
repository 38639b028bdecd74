#include "support/shared_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace orvanta::support {

namespace {
std::string loaderReason() {
    const char* why = dlerror();
    return why != nullptr ? why : "motivo desconhecido";
}
}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const char* soname, std::string_view what) {
    // RTLD_LOCAL: its symbols (and those of the libraries it brings) stay out of the
    // global namespace, so nothing loaded later binds to them; lookups on the
    // handle still reach its dependencies (GLib through libsecret).
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return Fail(fmt::format("não foi possível carregar a {}: {}", what, loaderReason()));
    }
    return SharedLibrary(handle, what);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        return Fail(fmt::format("a {} carregada não tem {}: {}", what_, name, loaderReason()));
    }
    return address;
}

}  // namespace orvanta::support
