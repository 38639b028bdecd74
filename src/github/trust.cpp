#include "github/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "github/trust_store.hpp"
#include "support/system.hpp"
#include "support/text.hpp"

namespace orvanta::github {

namespace {

support::Error refused(std::string_view setting, const std::string& path, std::string_view why) {
    return support::Errorf("{} aponta para {}, {}", setting, support::Quote(path), why);
}

support::Error unreadable(std::string_view setting, const std::string& path) {
    return refused(setting, path, "que não pode ser lido");
}

/// True when `text` holds the start of a PEM certificate, as OpenSSL reads them
/// from a file of authorities.
bool holdsCertificate(std::string_view text) {
    constexpr std::array<std::string_view, 3> marks = {"-----BEGIN CERTIFICATE-----",
                                                       "-----BEGIN TRUSTED CERTIFICATE-----",
                                                       "-----BEGIN X509 CERTIFICATE-----"};
    for (auto mark : marks) {
        if (text.find(mark) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

support::Result<support::Fd> CheckTrustFile(std::string_view setting, const std::string& path) {
    // Looked at before it is opened: opening a device or a FIFO may block or do
    // something of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return support::Fail(unreadable(setting, path));
    if (!S_ISREG(st.st_mode)) return support::Fail(refused(setting, path, "que não é um arquivo comum"));
    // Non-blocking all the same: what is there now may have been swapped for a FIFO.
    support::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0) return support::Fail(unreadable(setting, path));
    if (!S_ISREG(st.st_mode)) return support::Fail(refused(setting, path, "que não é um arquivo comum"));
    const std::string tooLarge = fmt::format("que passa do limite de {} MiB", MaxTrustFileBytes >> 20);
    if (static_cast<std::size_t>(st.st_size) > MaxTrustFileBytes)
        return support::Fail(refused(setting, path, tooLarge));
    // Read up to the bound, whatever the size said: a file may grow meanwhile.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < MaxTrustFileBytes + 1) {
        if (got == text.size()) text.resize(std::min(text.size() * 2, MaxTrustFileBytes + 1));
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return support::Fail(unreadable(setting, path));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > MaxTrustFileBytes) return support::Fail(refused(setting, path, tooLarge));
    text.resize(got);
    if (!holdsCertificate(text))
        return support::Fail(refused(setting, path, "que não contém nenhum certificado"));
    return fd;
}

support::Result<void> CheckTrustDir(std::string_view setting, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return support::Fail(unreadable(setting, path));
    if (!S_ISDIR(st.st_mode)) return support::Fail(refused(setting, path, "que não é uma pasta"));
    if (::access(path.c_str(), R_OK | X_OK) != 0) return support::Fail(unreadable(setting, path));
    return {};
}

namespace detail {

TrustStore::~TrustStore() {
    if (store_ != nullptr) fns_.storeFree(store_);
}

CURLcode TrustStore::onSslContext(CURL* /*easy*/, void* context, void* self) noexcept {
    auto* t = static_cast<TrustStore*>(self);
    const TlsStoreFns& fns = t->fns_;
    if (t->store_ == nullptr) {
        X509_STORE* made = fns.storeNew();
        if (made == nullptr) return CURLE_OUT_OF_MEMORY;
        if ((t->file_ && fns.storeLoadFile(made, t->file_->c_str()) != 1) ||
            (t->dir_ && fns.storeLoadPath(made, t->dir_->c_str()) != 1)) {
            fns.storeFree(made);
            return CURLE_SSL_CACERT_BADFILE;
        }
        t->store_ = made;
    }
    if (fns.storeUpRef(t->store_) != 1) return CURLE_OUT_OF_MEMORY;
    fns.ctxSetCertStore(static_cast<SSL_CTX*>(context), t->store_);  // takes the reference just made
    return CURLE_OK;
}

}  // namespace detail

}  // namespace orvanta::github
