#pragma once

// The real servers of this test program, each started on first use and kept for
// the program's whole run: starting them once keeps the run short.

#include <filesystem>
#include <memory>
#include <string>

#include "testkit/daemon.hpp"
#include "testkit/fake_github.hpp"
#include "testkit/nginx.hpp"
#include "testkit/sshd.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::real {

/// The token every test signs in with; the stand-in refuses any other.
inline constexpr const char* Token = "tok-real";

/// nginx over TLS (certificates of a test authority) in front of the GitHub
/// stand-in and of git-http-backend, and the fcgiwrap that runs the latter.
struct Web {
    int apiH2 = 0;         // HTTP/2 and HTTP/1.1, proxying to the stand-in
    int apiH1 = 0;         // HTTP/1.1 only, proxying to the stand-in
    int apiUntrusted = 0;  // a certificate of another authority, proxying to the stand-in
    int redirectFrom = 0;  // answers every request with a redirect to `redirectTo`
    int redirectTo = 0;    // proxying to the stand-in
    // git-http-backend; "/privado/" needs a password ("dev" with "segredo", or
    // "x-access-token" with `Token`), "/recusado/" serves the same repositories to
    // another token alone; "/api/v3/" is the stand-in, as on an Enterprise Server;
    // "/para-outra-porta/X" and "/para-http/X" redirect to "/fora/X" on
    // `redirectTo` and on the stand-in's plain HTTP.
    int git = 0;
    std::filesystem::path caFile;   // the authority to trust
    std::filesystem::path gitRoot;  // the repositories git-http-backend serves
    std::unique_ptr<testkit::Daemon> fcgiwrap;
    std::unique_ptr<testkit::Nginx> nginx;

    std::string URL(int port) const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
};

class Servers {
public:
    static Servers& Get();

    /// The GitHub stand-in, on plain HTTP; always there.
    testkit::FakeGitHub& GitHub() { return gh_; }
    /// Throws `testkit::ServerError` when they could not be started.
    const Web& Https();
    const testkit::Sshd& Ssh();
    /// A bare repository with one commit (README.md) at `relative` below the
    /// repositories' folder, made on first use; its path. Throws `ServerError`.
    std::filesystem::path Repo(const std::filesystem::path& relative);

    /// Stops every server (at the end of the program).
    void StopAll();

private:
    Servers() = default;
    std::filesystem::path origin();

    testkit::TempDir dir_;
    testkit::FakeGitHub gh_;
    std::filesystem::path origin_;
    std::unique_ptr<Web> web_;
    std::unique_ptr<testkit::Sshd> sshd_;
    std::string webFailure_, sshFailure_;
};

}  // namespace orvanta::real
