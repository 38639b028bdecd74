#pragma once

// Internal to the GitHub package: the one certificate store that every
// connection of a client shares.

#include <optional>
#include <string>

#include "github/curl_api.hpp"

namespace orvanta::github::detail {

/// One certificate store for every connection of a client, built at the first
/// handshake from `file` and `dir` (those the user named, else libcurl's
/// defaults). libcurl keeps its own store between connections only when no
/// folder is set, and Debian's libcurl sets one (as does SSL_CERT_DIR): each
/// connection would read and parse the whole bundle again. Owned by the client,
/// used from its request thread only.
class TrustStore {
public:
    TrustStore(const TlsStoreFns& fns, std::optional<std::string> file, std::optional<std::string> dir)
        : fns_(fns), file_(std::move(file)), dir_(std::move(dir)) {}
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
    ~TrustStore();

    /// libcurl's CURLOPT_SSL_CTX_FUNCTION, with a TrustStore as its data: gives
    /// the TLS context of a new connection the shared store, built on the first
    /// call. A file or folder that cannot be loaded fails the connection, as
    /// libcurl would have failed it.
    static CURLcode onSslContext(CURL* easy, void* context, void* self) noexcept;

private:
    const TlsStoreFns& fns_;
    std::optional<std::string> file_;
    std::optional<std::string> dir_;
    X509_STORE* store_ = nullptr;  // one reference ours
};

}  // namespace orvanta::github::detail
