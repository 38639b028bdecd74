/*
 * Builds a short-lived certificate authority and its server certificates by running the openssl
 * program. The constructor makes a self-signed authority certificate and key in `dir`. `Issue`
 * makes a new key and signing request, then signs it with the authority's key and an extension
 * file, so it needs the files that the constructor made.
 */
#include "test_ca.hpp"

#include "daemon.hpp"

namespace orvanta::testkit {

namespace fs = std::filesystem;

namespace {

// P-256 keys: made in a few milliseconds, and every TLS library takes them.
const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};

}  // namespace

TestCA::TestCA(fs::path dir, std::string name) : dir_(std::move(dir)) {
    // File names follow `name`: "web" gives web-ca.pem and web-ca.key.
    ca_ = {dir_ / (name + "-ca.pem"), dir_ / (name + "-ca.key")};
    std::vector<std::string> argv = {"openssl", "req", "-x509"};
    argv.insert(argv.end(), newKey.begin(), newKey.end());
    // The certificate is valid for two days and may only sign certificates and revocation lists.
    argv.insert(argv.end(),
                {"-keyout", ca_.key.string(), "-out", ca_.cert.string(), "-days", "2", "-subj",
                 "/O=Orvanta Testes/CN=" + name + " CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    RunOrThrow(argv);
}

CertFiles TestCA::Issue(const std::string& name) const {
    CertFiles out{dir_ / (name + ".pem"), dir_ / (name + ".key")};
    const fs::path request = dir_ / (name + ".csr");
    const fs::path extensions = dir_ / (name + ".ext");
    // A leaf for server use only; naming both the IP address and localhost lets a client that
    // connects by either name match it.
    WriteFile(extensions,
              "basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    std::vector<std::string> argv = {"openssl", "req", "-new"};
    argv.insert(argv.end(), newKey.begin(), newKey.end());
    argv.insert(argv.end(),
                {"-keyout", out.key.string(), "-out", request.string(), "-subj", "/CN=127.0.0.1"});
    RunOrThrow(argv);
    // -CAcreateserial makes the serial file beside the authority's certificate on the first
    // signing and reuses it later. A name issued twice writes over the same files.
    RunOrThrow({"openssl", "x509", "-req", "-in", request.string(), "-CA", ca_.cert.string(), "-CAkey",
                ca_.key.string(), "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out",
                out.cert.string()});
    return out;
}

}  // namespace orvanta::testkit
