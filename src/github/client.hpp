#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/check.hpp"
#include "github/repo.hpp"
#include "github/source.hpp"
#include "github/teams.hpp"
#include "support/error.hpp"

namespace orvanta::github {

/// GitHub's public API root; the environment variable `APIRootVariable` replaces it
/// (read by the command that makes the client, not here).
inline constexpr std::string_view DefaultAPIRoot = "https://api.github.com/";

/// The environment variables that set a client's options: the API root, and the
/// trust store in place of the system's (a PEM file, a folder laid out by c_rehash),
/// as curl reads them. The client's errors name a trust setting by its variable.
inline constexpr const char* APIRootVariable = "GITHUB_API_URL";
inline constexpr const char* CAFileVariable = "SSL_CERT_FILE";
inline constexpr const char* CADirVariable = "SSL_CERT_DIR";

/// Wrapped by the failure of a request that GitHub refused for a rate limit, the
/// hourly one (X-RateLimit-Remaining 0) or a secondary one (Retry-After).
inline const support::Error ErrRateLimited =
    support::Error::Sentinel("limite de requisições do GitHub atingido");

/// The longest Retry-After a listing waits out, and how many times for one page.
inline constexpr std::chrono::seconds MaxLimitWait{60};
inline constexpr int MaxLimitRetries = 2;

/// Query parameters of a request. Sent in alphabetical order of their keys; a
/// parameter whose value is empty or "0" is left out.
using Query = std::vector<std::pair<std::string, std::string>>;

/// One successful answer of the API.
struct Response {
    long Status = 0;
    /// The request's address, client_secret redacted, for error texts.
    std::string URL;
    std::string Body;
    /// Header names in lower case, in the order received.
    std::vector<std::pair<std::string, std::string>> Headers;
    /// The next page named by the Link header; 0 on the last page.
    int NextPage = 0;
    /// The last page named by the Link header (rel="last"); 0 when it names none.
    int LastPage = 0;

    /// The first value of the header `name` (any letter case); empty when absent.
    std::string Header(std::string_view name) const;
};

/// The client's configuration. The program fills the API root, the trust settings
/// and the trace from the environment once, where it makes the client; the client
/// itself reads no environment.
struct ClientOptions {
    /// The API root; unset: `DefaultAPIRoot`.
    std::optional<std::string> apiRoot{};
    /// The clock behind the rate-limit text.
    std::function<std::chrono::system_clock::time_point()> now{};
    /// The certificate authorities to trust, in place of the system's: a PEM file
    /// and a folder laid out by c_rehash; an empty one counts as unset. Neither
    /// set: the system's store.
    std::optional<std::string> caFile{};
    std::optional<std::string> caDir{};
    /// How long reaching the server (TCP and TLS) may take.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
    /// A request that receives less than `minBytes` in any `minBytesTime` after it
    /// started ends: a server that trickles, or goes quiet, cannot hold it forever.
    std::size_t minBytes = 1024;
    std::chrono::milliseconds minBytesTime = std::chrono::minutes(1);
    /// However steadily it trickles, one answer that takes longer than this ends.
    std::chrono::milliseconds maxAnswerTime = std::chrono::minutes(5);
    /// When set, receives one line for each request when it ends, for support:
    /// method, address, status, protocol, the connection and whether it was
    /// reused, bytes received, time taken and the rate limit left. Never the
    /// token, a body or another header; control characters are taken out.
    /// Called on the thread that sent the request.
    std::function<void(std::string_view line)> trace{};
    /// Told when a listing starts and ends waiting out a rate limit; called on the
    /// thread that runs the listing. See also `Client::SetLimitNotice`.
    std::function<void(const LimitWait&)> limitNotice{};
    /// Waits out a rate limit's Retry-After. Unset: the client's own wait, during
    /// which the pages already on their way still come in and which `Cancel` ends
    /// at once. A test sets it to hold the wait and see what is asked meanwhile.
    std::function<void(std::chrono::seconds)> limitWait{};
};

class PageFetch;

/// The authenticated GitHub REST client. Bound to one token and one API root; keeps
/// its HTTP connections open for every later request. One thread at a time, but
/// for `Cancel`, which any thread may call; a request made while another thread is
/// inside one fails (an assert in debug builds). Movable, not copyable. The
/// program's RepoSource: its listings are what the wizard and the reports ask.
class Client final : public RepoSource {
public:
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client() override;

    /// GET `path` (relative to the API root) with `query`; `accept` replaces the
    /// default Accept header when not empty. A status from 200 to 299 other than 202
    /// is success; anything else, or no answer at all, is an error.
    support::Result<Response> Get(std::string_view path, const Query& query = {},
                                  std::string_view accept = {});

    /// GET `path` once for each of `queries`, several requests at once on the
    /// client's connections (one, multiplexed, over HTTP/2; at most six over
    /// HTTP/1.1). The answers are taken in order from the result, which must not
    /// outlive the client; no other request may be sent while it lives.
    /// As `Get`, for a page of a listing: a rate limit whose Retry-After is at most
    /// `MaxLimitWait` is waited out and the page asked again, `MaxLimitRetries`
    /// times at most.
    support::Result<Response> GetPage(std::string_view path, const Query& query = {},
                                      std::string_view accept = {});

    /// GET `path` once for each of `queries`, several requests at once on the
    /// client's connections (one, multiplexed, over HTTP/2; at most six over
    /// HTTP/1.1). A short rate limit is waited out as `GetPage` does, and no new
    /// request starts meanwhile. The answers are taken in order from the result,
    /// which must not outlive the client; no other request may be sent while it lives.
    PageFetch FetchPages(std::string_view path, const std::vector<Query>& queries,
                         std::string_view accept = {});

    /// Whose token this is and which scopes it carries.
    support::Result<TokenInfo> CheckToken();
    /// The user's teams that belong to `org` (letter case ignored); never empty on success.
    support::Result<std::vector<Team>> ListUserTeams(std::string_view org) override;
    /// Every repository of the team `slug` of `org`, with its area.
    support::Result<std::vector<areas::Repo>> ListTeamRepos(std::string_view org,
                                                            std::string_view slug) override;
    /// Every repository of `org`, archived ones included, with its area.
    support::Result<std::vector<areas::Repo>> ListOrgRepos(std::string_view org) override;
    /// The repositories of `org` that the token sees: total, public, private.
    support::Result<RepoCounts> CountOrgRepos(std::string_view org);

    /// Ends every request on its way at once and makes every later one fail, each
    /// with an error wrapping `ErrCancelled`. Safe to call from any thread while
    /// another is inside a request, and more than once; there is no undoing it.
    void Cancel() noexcept override;

    /// Replaces the `limitNotice` of the options. Only while no request is on its way.
    void SetLimitNotice(std::function<void(const LimitWait&)> notice) override;

    /// What the token's own form tells of its kind.
    TokenForm Form() const;

    /// The API root in use, ending in "/" (empty when it was refused).
    const std::string& APIRoot() const;
    /// GitHub's personal-access-token settings page for this API root.
    std::string TokenSettingsURL() const;

    struct Impl;

private:
    friend Client NewClient(std::string_view token, ClientOptions options);
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// Answers of `Client::FetchPages` on the way. Once an answer is known to have
/// failed, no later request is started and those already started are dropped.
class PageFetch {
public:
    PageFetch(PageFetch&&) noexcept;
    PageFetch& operator=(PageFetch&&) noexcept;
    /// Drops the requests still on the way.
    ~PageFetch();

    /// The number of requests.
    std::size_t Size() const;
    /// The answer to request `index`, waiting for it; indexes are taken in
    /// increasing order, each once. What `Client::Get` would have returned.
    support::Result<Response> Take(std::size_t index);

    struct State;

private:
    friend class Client;
    explicit PageFetch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

/// Makes the client; sends nothing and never fails. A refused API root or a token
/// that cannot go into a header is reported by every request instead.
Client NewClient(std::string_view token, ClientOptions options = {});

/// The settings page of personal access tokens on the web server of `apiRoot`:
/// api.github.com gives github.com; an Enterprise root HOST/api/v3/ gives HOST.
std::string TokenSettingsURL(std::string_view apiRoot);

/// Percent-encodes one path segment, so that a name cannot add segments or a query.
std::string PathSegment(std::string_view segment);

}  // namespace orvanta::github
