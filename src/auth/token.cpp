#include "auth/token.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

// Interim store over the fallback file only; the keyring back end replaces it.
namespace orvanta::auth {

namespace {
std::string path() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.orvanta-cli/config" : std::string();
}
}  // namespace

support::Result<void> Set(const std::string&) { return support::Fail("armazenamento do token ainda não disponível"); }

support::Result<std::string> Get() {
    std::ifstream f(path(), std::ios::binary);
    std::string token((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f && !f.eof()) return support::Fail(errNoToken);
    if (token.empty()) return support::Fail(errNoToken);
    return token;
}

support::Result<void> Clear() { return support::Fail("armazenamento do token ainda não disponível"); }

bool IsConfigured() {
    auto t = Get();
    return t && !t->empty();
}

}  // namespace orvanta::auth
