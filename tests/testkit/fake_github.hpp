#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::testkit {

/// One request as the fake GitHub received it.
struct FakeRequest {
    std::string method{};
    std::string path{};                            // without the query, e.g. "/orgs/orvanta/repos"
    std::string query{};                           // the raw text after '?', empty when none
    std::map<std::string, std::string> headers{};  // names in lower case
    std::string remoteAddr{};
    int remotePort = 0;

    /// The header `name` (lower case), empty when absent.
    std::string header(const std::string& name) const;
    /// The decoded query parameter `name`, empty when absent.
    std::string param(const std::string& name) const;
    bool hasParam(const std::string& name) const;
};

/// What a route answers.
struct FakeResponse {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // As GitHub sends it. (A bare "application/json" would make the server library
    // compress every answer with slow brotli settings.)
    std::string contentType = "application/json; charset=utf-8";
    /// Announce the whole body, send half of it, then drop the connection.
    bool cutHalfway = false;
    /// Send the body gzip-compressed, with "Content-Encoding: gzip".
    bool gzip = false;
    /// Send the body this many times over as one chunked answer, produced as it goes
    /// (with `gzip`, as one compressed stream: a small answer that inflates to any
    /// size). For the client's limits on hostile answers.
    std::uint64_t repeat = 1;
    /// Called once the whole answer has been written to the connection (plain
    /// answers only): on loopback its bytes are then the client's to read.
    std::function<void()> sent{};
};

/// A repository record as GitHub lists it (with the fields the tool reads and a few
/// it ignores, so that pages have a realistic size).
struct RepoSpec {
    std::string name{};
    bool isPrivate = false;
    bool archived = false;
    std::string description{};
    /// The clone addresses; unset: GitHub's own for the repository, so a test that
    /// clones must point them at a local repository.
    std::optional<std::string> cloneURL{};
    std::optional<std::string> sshURL{};
};

/// A team record as GitHub lists it under user/teams.
struct TeamSpec {
    std::int64_t id = 0;
    std::string name{};
    std::string slug{};
    std::string org{};  // the organisation's login; empty: no "organization" object
    std::string description{};
    std::int64_t reposCount = 0;
    std::string privacy = "closed";
};

class TempDir;

/// A certificate authority made for one test with the openssl tool, and a server
/// certificate it signed for 127.0.0.1 and localhost, in a temporary folder.
class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    /// The authority's certificate (PEM), to trust.
    std::string CAFile() const;
    /// A folder holding the authority under its hash name, as c_rehash lays it out.
    std::string CADir() const;
    std::string CertFile() const;
    std::string KeyFile() const;

private:
    std::unique_ptr<TempDir> dir_;
};

/// A fake GitHub REST API: a real HTTP server on 127.0.0.1 at a random port, with
/// routes set per test. Records every request and counts the TCP connections that
/// carried them. Unknown paths answer GitHub's 404 body.
class FakeGitHub {
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    FakeGitHub();
    /// The same over TLS (HTTP/1.1), with the server certificate of `tls`.
    explicit FakeGitHub(const TestAuthority& tls);
    ~FakeGitHub();
    FakeGitHub(const FakeGitHub&) = delete;
    FakeGitHub& operator=(const FakeGitHub&) = delete;

    /// "http://127.0.0.1:PORT/" ("https://" over TLS), the API root to give the client.
    std::string URL() const;
    int Port() const;

    /// Answers GET `path` (exact, query ignored) with `handler`; replaces an earlier route.
    void Route(const std::string& path, Handler handler);
    /// Answers GET `path` with a fixed response.
    void Json(const std::string& path, std::string body, int status = 200,
              std::vector<std::pair<std::string, std::string>> headers = {});
    /// Answers GET `path` page by page, as GitHub does: "page" absent or 1 gives
    /// pages[0], and so on; each page but the last carries a Link header naming the
    /// next and the last page; a page past the end is an empty list.
    void Paged(const std::string& path, std::vector<std::string> pages,
               std::vector<std::pair<std::string, std::string>> headers = {});
    /// The handler `Paged` installs, for a route that answers some requests otherwise.
    Handler PagesHandler(const std::string& path, std::vector<std::string> pages,
                         std::vector<std::pair<std::string, std::string>> headers = {}) const;
    /// Answers GET `path` with `page` for every page number, each naming the next
    /// one: a listing that never reaches its last page.
    void EndlessPages(const std::string& path, std::string page);

    /// Every request so far, in arrival order.
    std::vector<FakeRequest> Requests() const;
    /// The number of distinct TCP connections that carried a request.
    std::size_t Connections() const;
    /// Holds every later answer back by `delay`, as a distant server would.
    void Delay(std::chrono::milliseconds delay);
    /// The most requests that were being answered at the same time.
    std::size_t PeakInFlight() const;

    /// GitHub's error body {"message", "errors", "documentation_url"}; `errors` is JSON.
    /// A `status` other than 0 adds the "status" field, a string as GitHub sends it.
    static std::string ErrorBody(const std::string& message, const std::string& errors = "", int status = 0);
    /// A JSON list of repository records.
    static std::string ReposJSON(const std::vector<RepoSpec>& repos);
    /// A JSON list of team records.
    static std::string TeamsJSON(const std::vector<TeamSpec>& teams);
    /// The same lists in the shapes GitHub documents for them: the minimal
    /// repository record (nested owner, license, permissions; null where GitHub
    /// sends null) and the full team record (parent, nested organization with plan).
    static std::string DocumentedReposJSON(const std::vector<RepoSpec>& repos);
    static std::string DocumentedTeamsJSON(const std::vector<TeamSpec>& teams);
    /// `repos` cut into JSON pages of `perPage` records (one empty page when none).
    static std::vector<std::string> RepoPages(const std::vector<RepoSpec>& repos, std::size_t perPage = 100);

private:
    void start();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TempHome;
struct RunOutput;

/// Signs a test in at `gh`: `token` in the fallback token file of `home`, `gh` as the
/// API root and no reachable keyring, set in this process's environment so that both
/// handlers run in-process and the binary run as a child see them.
void SignInAt(TempHome& home, const FakeGitHub& gh, const std::string& token);

/// Runs the built binary with `args`, plain output and a bounded time, in the
/// environment `SignInAt` set; `apiRoot` replaces the API root when not empty.
RunOutput RunSignedIn(std::vector<std::string> args, const std::string& apiRoot = "");

}  // namespace orvanta::testkit
