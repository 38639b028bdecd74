#pragma once

#include <filesystem>
#include <string>

namespace orvanta::testkit {

/// A certificate and its private key, as PEM files.
struct CertFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

/// A certificate authority made for one test run with the openssl program, in a
/// folder of the caller's. Nothing of it is trusted unless a test hands its
/// certificate over (SSL_CERT_FILE, git's http.sslCAInfo). Throws `ServerError`
/// when openssl is missing or fails.
class TestCA {
public:
    TestCA(std::filesystem::path dir, std::string name);

    /// The authority's own certificate.
    const std::filesystem::path& CertFile() const { return ca_.cert; }
    /// A server certificate for 127.0.0.1 (and localhost) that this authority signs.
    CertFiles Issue(const std::string& name) const;

private:
    std::filesystem::path dir_;
    CertFiles ca_;
};

}  // namespace orvanta::testkit
