#include "fake_github.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include "testkit.hpp"

namespace orvanta::testkit {

namespace {

/// httplib's pool of request workers, made to say when every worker waits for
/// work. Some tests fork right after making the server and run the program's code
/// in the child; a worker still starting at the fork may hold a lock of the
/// allocator (the sanitizers' has no fork handlers), which the child would then
/// wait on for good. The server is handed back only once all of them wait.
class IdlePool final : public httplib::TaskQueue {
public:
    // Starts the workers, then blocks until `waiting_` equals `workers`, so every thread has
    // reached its wait; with zero workers it returns at once.
    explicit IdlePool(std::size_t workers) {
        threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
        std::unique_lock lock(mu_);
        // The predicate is checked under the lock, so a worker's notify sent before this wait
        // begins is not lost.
        idle_.wait(lock, [&] { return waiting_ == workers; });
    }

    // The job is queued under the lock and one worker is woken after the lock is released.
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(fn));
        }
        work_.notify_one();
    }

    // Workers drain the jobs already queued before they exit, because work() returns only once
    // `jobs_` is empty; join waits for all of them.
    void shutdown() override {
        {
            std::lock_guard lock(mu_);
            shutdown_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mu_);
                // A worker counts itself as waiting before it blocks and wakes the constructor,
                // which waits for the count to reach the pool size.
                ++waiting_;
                idle_.notify_all();
                work_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
                --waiting_;
                // Woken with no job, which happens only after shutdown, because the wait predicate
                // is otherwise false.
                if (jobs_.empty()) return;  // shut down
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The job runs outside the lock, so the other workers can take jobs meanwhile.
            fn();
        }
    }

    std::mutex mu_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    // How many workers are blocked waiting for work right now; the constructor reads it.
    std::size_t waiting_ = 0;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

// Lowers bytes through unsigned char, because std::tolower on a negative char is undefined; header
// names are stored this way so lookups ignore case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

/// The query with "page" set to `page`, other parameters kept in their order.
std::string withPage(const std::string& query, std::size_t page) {
    std::string out;
    bool replaced = false;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        auto amp = query.find('&', start);
        std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (pair.starts_with("page=")) {
            pair = "page=" + std::to_string(page);
            replaced = true;
        }
        if (!pair.empty()) out += (out.empty() ? "" : "&") + pair;
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    if (!replaced) out = "page=" + std::to_string(page) + (out.empty() ? "" : "&" + out);
    return out;
}

std::string gzipped(const std::string& data) {
    z_stream z{};
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("fake GitHub: deflateInit2 failed");
    }
    // One deflate call with Z_FINISH needs room for the whole result, so the buffer is sized by
    // deflateBound plus 32 bytes.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Trimmed to the bytes produced; the stream is ended before the result check, so a failure
    // does not leave it allocated.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("fake GitHub: deflate failed");
    return out;
}

/// The body of a repeated answer, produced one copy at a time so that no copy of
/// the whole answer is ever held.
class RepeatedBody {
public:
    // The deflate state lives across next() calls, so the copies form one gzip stream; each call
    // compresses a single copy. A throw from deflateInit2 leaves nothing to end, since the
    // destructor does not run.
    RepeatedBody(std::string body, std::uint64_t times, bool gzip)
        : body_(std::move(body)), left_(times), gzip_(gzip) {
        // 15 + 16: a gzip wrapper; level 9 gives the bomb its ratio.
        if (gzip_ &&
            deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("fake GitHub: deflateInit2 failed");
        }
    }
    ~RepeatedBody() {
        if (gzip_) deflateEnd(&z_);
    }
    RepeatedBody(const RepeatedBody&) = delete;
    RepeatedBody& operator=(const RepeatedBody&) = delete;

    /// Writes the next part; false once the client has gone.
    bool next(httplib::DataSink& sink) {
        if (left_ == 0) {
            if (gzip_ && !deflateOut(sink, nullptr, 0, Z_FINISH)) return false;
            sink.done();
            return true;
        }
        --left_;
        // sink.write's result is passed on; false stops the provider once the client has gone.
        if (!gzip_) return sink.write(body_.data(), body_.size());
        return deflateOut(sink, body_.data(), body_.size(), Z_NO_FLUSH);
    }

private:
    // Loops while the output buffer comes back full, since deflate may still hold pending output;
    // with Z_NO_FLUSH a call may produce nothing, which is fine.
    bool deflateOut(httplib::DataSink& sink, const char* data, std::size_t size, int flush) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(size);
        char out[16384];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(out);
            z_.avail_out = sizeof out;
            if (deflate(&z_, flush) == Z_STREAM_ERROR) return false;
            const std::size_t produced = sizeof out - z_.avail_out;
            // An empty chunk would end the chunked answer.
            if (produced > 0 && !sink.write(out, produced)) return false;
        } while (z_.avail_out == 0);
        return true;
    }

    std::string body_;
    std::uint64_t left_;
    bool gzip_;
    // Zero-initialized so zalloc, zfree and opaque are Z_NULL, which makes deflateInit2 use zlib's
    // default allocator.
    z_stream z_{};
};

}  // namespace

// Keys were lowered when the request was captured, so the asked name is lowered to match; a
// missing header reads as an empty string.
std::string FakeRequest::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// The raw query is parsed again on each call; a missing parameter reads as an empty string, like
// one given with an empty value.
std::string FakeRequest::param(const std::string& name) const {
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// True even when the parameter is present with an empty value, which param() cannot tell apart.
bool FakeRequest::hasParam(const std::string& name) const {
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    return params.count(name) > 0;
}

// `owned` keeps the Server or SSLServer alive, and `server` refers to it so the rest of the code
// treats both kinds alike. Fields below `mu` are read and written only under it.
struct FakeGitHub::Impl {
    std::unique_ptr<httplib::Server> owned;
    httplib::Server& server;
    bool tls = false;
    std::atomic<bool> listenEnded{false};
    std::atomic<bool> workersIdle{false};  // every request worker has started and waits
    std::thread thread;
    int port = 0;
    mutable std::mutex mu;
    std::map<std::string, Handler> routes;
    std::vector<FakeRequest> requests;
    // Each distinct client address and port is one TCP connection, so requests reusing a
    // kept-alive connection add no entry.
    std::set<std::pair<std::string, int>> connections;
    std::chrono::milliseconds delay{0};
    std::size_t inFlight = 0;
    std::size_t peakInFlight = 0;

    explicit Impl(std::unique_ptr<httplib::Server> s) : owned(std::move(s)), server(*owned) {}
};

TestAuthority::TestAuthority() : dir_(std::make_unique<TempDir>()) {
    const std::string openssl = FindProgram("openssl");
    if (openssl.empty()) throw std::runtime_error("test authority: openssl not found on PATH");
    const auto at = [&](const char* name) { return (dir_->path() / name).string(); };
    {
        // The extensions file is closed at the end of this scope, before openssl reads it.
        std::ofstream ext(at("server.ext"));
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n";
    }
    std::filesystem::create_directory(at("cadir"));
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=orvanta test authority", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", at("server.key"),
         "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
         "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")},
    };
    for (const auto& args : steps) {
        RunSpec job;
        job.args = args;
        const RunOutput r = Run(openssl, job);
        if (r.status != 0) throw std::runtime_error("test authority: openssl " + args[0] + ": " + r.err);
    }
    RunSpec hashJob;
    hashJob.args = {"x509", "-hash", "-noout", "-in", at("ca.pem")};
    const RunOutput hash = Run(openssl, hashJob);
    // The hash is the first 8 characters of openssl's output; the size check keeps substr in
    // range.
    if (hash.status != 0 || hash.out.size() < 8) throw std::runtime_error("test authority: no hash");
    // "<hash>.0" is the name OpenSSL's directory lookup expects for the first certificate with
    // that hash.
    std::filesystem::copy_file(at("ca.pem"), dir_->path() / "cadir" / (hash.out.substr(0, 8) + ".0"));
}

TestAuthority::~TestAuthority() = default;

std::string TestAuthority::CAFile() const {
    return (dir_->path() / "ca.pem").string();
}
std::string TestAuthority::CADir() const {
    return (dir_->path() / "cadir").string();
}
std::string TestAuthority::CertFile() const {
    return (dir_->path() / "server.pem").string();
}
std::string TestAuthority::KeyFile() const {
    return (dir_->path() / "server.key").string();
}

FakeGitHub::FakeGitHub(const TestAuthority& tls)
    : impl_(std::make_unique<Impl>(
          std::make_unique<httplib::SSLServer>(tls.CertFile().c_str(), tls.KeyFile().c_str()))) {
    impl_->tls = true;
    // is_valid() is false when the certificate or key could not be loaded.
    if (!impl_->server.is_valid()) throw std::runtime_error("fake GitHub: TLS set-up failed");
    start();
}

FakeGitHub::FakeGitHub() : impl_(std::make_unique<Impl>(std::make_unique<httplib::Server>())) {
    start();
}

void FakeGitHub::start() {
    auto& s = impl_->server;
    // A long listing must be able to run over one connection.
    s.set_keep_alive_max_count(100000);
    // Headers and body go out in separate writes; without this, delayed ACKs stall each answer.
    s.set_tcp_nodelay(true);
    // The ".*" pattern matches every path; real routing is the exact-path map lookup below, so
    // routes can be added while the server runs.
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        FakeRequest r;
        r.method = req.method;
        r.path = req.path;
        // The query is kept raw from the target, not taken from parsed params, so withPage can
        // rebuild it with its order and encoding as sent.
        auto q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
        r.remoteAddr = req.remote_addr;
        r.remotePort = req.remote_port;
        Handler handler;
        std::chrono::milliseconds delay{0};
        {
            // Recording, counting and route lookup share one lock. The handler is copied out so it
            // runs without the lock, which lets requests overlap and lets Route change routes
            // meanwhile.
            std::lock_guard lock(impl_->mu);
            delay = impl_->delay;
            // Two requests inside their handlers at once make inFlight 2 and raise peakInFlight to
            // 2 if it was lower.
            impl_->peakInFlight = std::max(impl_->peakInFlight, ++impl_->inFlight);
            impl_->requests.push_back(r);
            impl_->connections.emplace(r.remoteAddr, r.remotePort);
            auto it = impl_->routes.find(r.path);
            if (it != impl_->routes.end()) handler = it->second;
        }
        // The delay falls inside the in-flight window, so delayed requests overlap and
        // PeakInFlight shows the client's concurrency.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        FakeResponse out;
        if (handler) {
            out = handler(r);
        } else {
            out.status = 404;
            out.body = ErrorBody("Not Found");
        }
        {
            std::lock_guard lock(impl_->mu);
            // Decremented before the body is written, so only handler time, delay included, counts
            // as in flight.
            --impl_->inFlight;
        }
        res.status = out.status;
        for (const auto& [k, v] : out.headers) res.set_header(k, v);
        // The declared length is the full body, but only half is written before the provider
        // returns false, so the answer ends short of its Content-Length.
        if (out.cutHalfway) {
            auto body = std::make_shared<std::string>(std::move(out.body));
            res.set_content_provider(body->size(), out.contentType,
                                     [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(body->data(), body->size() / 2);
                                         return false;
                                     });
        } else if (out.repeat != 1) {
            if (out.gzip) res.set_header("Content-Encoding", "gzip");
            auto body = std::make_shared<RepeatedBody>(std::move(out.body), out.repeat, out.gzip);
            res.set_chunked_content_provider(
                out.contentType, [body](std::size_t, httplib::DataSink& sink) { return body->next(sink); });
        } else if (out.gzip) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzipped(out.body), out.contentType);
        } else if (out.sent) {
            auto body = std::make_shared<std::string>(std::move(out.body));
            res.set_content_provider(
                body->size(), out.contentType,
                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(body->data() + offset, length);
                },
                [sent = std::move(out.sent)](bool success) {
                    if (success) sent();
                });
        } else {
            res.set_content(out.body, out.contentType);
        }
    });
    // The pool is made by httplib when listening starts; `workersIdle` is set only after
    // IdlePool's constructor has seen every worker wait.
    s.new_task_queue = [this] {
        auto* pool = new IdlePool(CPPHTTPLIB_THREAD_POOL_COUNT);
        impl_->workersIdle = true;
        return pool;
    };
    // Bound before the listener thread starts, so the port is known when the constructor returns;
    // a value of 0 or less means binding failed.
    impl_->port = s.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake GitHub: cannot bind 127.0.0.1");
    impl_->thread = std::thread([this] {
        impl_->server.listen_after_bind();
        impl_->listenEnded = true;
    });
    // A server stopped before it runs would run on: the destructor's stop would
    // find nothing to stop.
    while (!(impl_->server.is_running() && impl_->workersIdle) && !impl_->listenEnded)
        std::this_thread::yield();
}

FakeGitHub::~FakeGitHub() {
    // stop() makes listen_after_bind return, after which the listener thread can be joined.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeGitHub::URL() const {
    // Ends with "/", so route paths are appended without their leading slash, as PagesHandler
    // does.
    return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port) + "/";
}

int FakeGitHub::Port() const {
    return impl_->port;
}

void FakeGitHub::Route(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mu);
    // An existing route is replaced; requests already holding a copy of the old handler finish
    // with it.
    impl_->routes[path] = std::move(handler);
}

void FakeGitHub::Json(const std::string& path, std::string body, int status,
                      std::vector<std::pair<std::string, std::string>> headers) {
    // Body, status and headers are captured by value, so every request to the path gets the same
    // answer.
    Route(path, [body = std::move(body), status, headers = std::move(headers)](const FakeRequest&) {
        return FakeResponse{.status = status, .body = body, .headers = headers};
    });
}

void FakeGitHub::Paged(const std::string& path, std::vector<std::string> pages,
                       std::vector<std::pair<std::string, std::string>> headers) {
    Route(path, PagesHandler(path, std::move(pages), std::move(headers)));
}

// The page defaults to 1 and takes body pages[page-1], or "[]" when out of range. Pages before the
// last carry next and last links. With 3 pages, page=2 returns pages[1] with next and last both at
// page=3, page=3 has no Link, and page=0 returns "[]" with next at page=1.
FakeGitHub::Handler FakeGitHub::PagesHandler(const std::string& path, std::vector<std::string> pages,
                                             std::vector<std::pair<std::string, std::string>> headers) const {
    // Built once from this server's URL, so the absolute links point back at the fake.
    const std::string base = URL() + (path.starts_with('/') ? path.substr(1) : path);
    return [base, pages = std::move(pages), headers = std::move(headers)](const FakeRequest& req) {
        std::size_t page = 1;
        if (req.hasParam("page")) page = static_cast<std::size_t>(std::stoul(req.param("page")));
        FakeResponse out{.status = 200, .body = "[]", .headers = headers};
        if (page >= 1 && page <= pages.size()) out.body = pages[page - 1];
        // With no pages, no Link header is ever sent.
        if (page < pages.size()) {
            out.headers.emplace_back("Link", "<" + base + "?" + withPage(req.query, page + 1) +
                                                 ">; rel=\"next\", <" + base + "?" +
                                                 withPage(req.query, pages.size()) + ">; rel=\"last\"");
        }
        return out;
    };
}

// Every page returns the same body with a next link and never a last one, so a client following
// next never stops on its own; page=5 links to page=6.
void FakeGitHub::EndlessPages(const std::string& path, std::string page) {
    const std::string base = URL() + (path.starts_with('/') ? path.substr(1) : path);
    Route(path, [base, page = std::move(page)](const FakeRequest& req) {
        std::size_t number = 1;
        if (req.hasParam("page")) number = static_cast<std::size_t>(std::stoul(req.param("page")));
        return FakeResponse{
            .body = page,
            .headers = {{"Link", "<" + base + "?" + withPage(req.query, number + 1) + ">; rel=\"next\""}}};
    });
}

void FakeGitHub::Delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mu);
    impl_->delay = delay;
}

// The most handlers that were running at once since the server started.
std::size_t FakeGitHub::PeakInFlight() const {
    std::lock_guard lock(impl_->mu);
    return impl_->peakInFlight;
}

// A copy, in the order the requests took the lock.
std::vector<FakeRequest> FakeGitHub::Requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

// The number of distinct client address and port pairs seen, not the number of requests.
std::size_t FakeGitHub::Connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections.size();
}

std::string FakeGitHub::ErrorBody(const std::string& message, const std::string& errors, int status) {
    nlohmann::json body = {{"message", message}, {"documentation_url", "https://docs.github.com/rest"}};
    // `errors` is parsed as JSON text, so it must be valid JSON or nlohmann throws; `status` is
    // added as a string only when it is not 0.
    if (!errors.empty()) body["errors"] = nlohmann::json::parse(errors);
    if (status != 0) body["status"] = std::to_string(status);
    return body.dump();
}

std::string FakeGitHub::ReposJSON(const std::vector<RepoSpec>& repos) {
    nlohmann::json list = nlohmann::json::array();
    // Pre-incremented below, so the first repository gets id 1001 and the rest follow in list
    // order; node_id is derived from the id.
    std::int64_t id = 1000;
    for (const auto& r : repos) {
        const std::string full = "orvanta/" + r.name;
        list.push_back({
            {"id", ++id},
            {"node_id", "R_kgDO" + std::to_string(id)},
            {"name", r.name},
            {"full_name", full},
            {"private", r.isPrivate},
            {"owner", {{"login", "orvanta"}, {"id", 1}, {"type", "Organization"}}},
            {"html_url", "https://github.com/" + full},
            {"description", r.description.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.description)},
            {"fork", false},
            {"url", "https://api.github.com/repos/" + full},
            {"clone_url", r.cloneURL.value_or("https://github.com/" + full + ".git")},
            {"ssh_url", r.sshURL.value_or("git@github.com:" + full + ".git")},
            {"default_branch", "main"},
            {"archived", r.archived},
            {"visibility", r.isPrivate ? "private" : "public"},
            {"topics", nlohmann::json::array({"orvanta"})},
            {"pushed_at", "2024-05-01T12:00:00Z"},
            {"permissions", {{"admin", false}, {"push", true}, {"pull", true}}},
        });
    }
    return list.dump();
}

// Builds one object per team; "organization" is added only when `org` is set.
std::string FakeGitHub::TeamsJSON(const std::vector<TeamSpec>& teams) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : teams) {
        nlohmann::json team = {
            {"id", t.id},
            {"name", t.name},
            {"slug", t.slug},
            {"description", t.description.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.description)},
            {"privacy", t.privacy},
            {"repos_count", t.reposCount},
        };
        if (!t.org.empty()) team["organization"] = {{"login", t.org}, {"id", 7}};
        list.push_back(team);
    }
    return list.dump();
}

// Fuller repository records: only name, visibility, description, archived and the optional URLs
// come from the spec; the other fields are fixed, and ids start at 1296269.
std::string FakeGitHub::DocumentedReposJSON(const std::vector<RepoSpec>& repos) {
    nlohmann::json list = nlohmann::json::array();
    std::int64_t id = 1296268;
    for (const auto& r : repos) {
        const std::string full = "orvanta/" + r.name;
        const std::string api = "https://api.github.com/repos/" + full;
        list.push_back({
            {"id", ++id},
            {"node_id", "MDEwOlJlcG9zaXRvcnkxMjk2MjY5"},
            {"name", r.name},
            {"full_name", full},
            {"owner",
             {{"login", "orvanta"},
              {"id", 1},
              {"node_id", "MDQ6VXNlcjE="},
              {"avatar_url", "https://github.com/images/error/octocat_happy.gif"},
              {"gravatar_id", ""},
              {"url", "https://api.github.com/users/orvanta"},
              {"type", "Organization"},
              {"site_admin", false}}},
            {"private", r.isPrivate},
            {"html_url", "https://github.com/" + full},
            {"description", r.description.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.description)},
            {"fork", false},
            {"url", api},
            {"archive_url", api + "/{archive_format}{/ref}"},
            {"git_url", "git:github.com/" + full + ".git"},
            {"ssh_url", r.sshURL.value_or("git@github.com:" + full + ".git")},
            {"clone_url", r.cloneURL.value_or("https://github.com/" + full + ".git")},
            {"mirror_url", nullptr},
            {"homepage", nullptr},
            {"language", nullptr},
            {"forks_count", 9},
            {"stargazers_count", 80},
            {"size", 108},
            {"default_branch", "main"},
            {"open_issues_count", 0},
            {"is_template", false},
            {"topics", nlohmann::json::array({"octocat", "atom", "electron", "api"})},
            {"has_issues", true},
            {"has_projects", true},
            {"has_wiki", true},
            {"has_pages", false},
            {"has_downloads", true},
            {"has_discussions", false},
            {"archived", r.archived},
            {"disabled", false},
            {"visibility", r.isPrivate ? "private" : "public"},
            {"pushed_at", "2011-01-26T19:06:43Z"},
            {"created_at", "2011-01-26T19:01:12Z"},
            {"updated_at", "2011-01-26T19:14:43Z"},
            {"permissions", {{"admin", false}, {"push", false}, {"pull", true}}},
            {"security_and_analysis",
             {{"advanced_security", {{"status", "enabled"}}},
              {"secret_scanning", {{"status", "enabled"}}},
              {"secret_scanning_push_protection", {{"status", "disabled"}}}}},
            {"license",
             {{"key", "mit"},
              {"name", "MIT License"},
              {"url", "https://api.github.com/licenses/mit"},
              {"spdx_id", "MIT"},
              {"node_id", "MDc6TGljZW5zZW1pdA=="}}},
            {"forks", 1},
            {"open_issues", 1},
            {"watchers", 1},
        });
    }
    return list.dump();
}

// Like TeamsJSON with fuller records; html_url uses `org` even when it is empty, but
// "organization" is added only when it is set.
std::string FakeGitHub::DocumentedTeamsJSON(const std::vector<TeamSpec>& teams) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : teams) {
        const std::string api = "https://api.github.com/teams/" + std::to_string(t.id);
        nlohmann::json team = {
            {"id", t.id},
            {"node_id", "MDQ6VGVhbTE="},
            {"url", api},
            {"html_url", "https://github.com/orgs/" + t.org + "/teams/" + t.slug},
            {"name", t.name},
            {"slug", t.slug},
            {"description", t.description.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.description)},
            {"privacy", t.privacy},
            {"notification_setting", "notifications_enabled"},
            {"permission", "admin"},
            {"members_url", api + "/members{/member}"},
            {"repositories_url", api + "/repos"},
            {"parent", nullptr},
            {"members_count", 3},
            {"repos_count", t.reposCount},
            {"created_at", "2017-07-14T16:53:42Z"},
            {"updated_at", "2017-08-17T12:37:15Z"},
        };
        if (!t.org.empty()) {
            team["organization"] = {
                {"login", t.org},
                {"id", 1},
                {"node_id", "MDEyOk9yZ2FuaXphdGlvbjE="},
                {"url", "https://api.github.com/orgs/" + t.org},
                {"description", "A great organization"},
                {"name", "github"},
                {"company", "GitHub"},
                {"blog", "https://github.com/blog"},
                {"location", "San Francisco"},
                {"email", "octocat@github.com"},
                {"is_verified", true},
                {"has_organization_projects", true},
                {"has_repository_projects", true},
                {"public_repos", 2},
                {"public_gists", 1},
                {"followers", 20},
                {"following", 0},
                {"html_url", "https://github.com/" + t.org},
                {"created_at", "2008-01-14T04:33:35Z"},
                {"type", "Organization"},
                {"updated_at", "2017-08-17T12:37:15Z"},
                {"plan",
                 {{"name", "Medium"},
                  {"space", 400},
                  {"private_repos", 20},
                  {"filled_seats", 3},
                  {"seats", 5}}},
            };
        }
        list.push_back(team);
    }
    return list.dump();
}

// Slices the list into pages of `perPage`, so 5 repositories with perPage 2 give pages of 2, 2 and
// 1. No repositories give one "[]" page, so a listing always has a first page.
std::vector<std::string> FakeGitHub::RepoPages(const std::vector<RepoSpec>& repos, std::size_t perPage) {
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < repos.size(); i += perPage) {
        auto end = std::min(repos.size(), i + perPage);
        pages.push_back(ReposJSON(std::vector<RepoSpec>(repos.begin() + static_cast<std::ptrdiff_t>(i),
                                                        repos.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    if (pages.empty()) pages.push_back("[]");
    return pages;
}

// Writes the token as the config file under the home and points GITHUB_API_URL at this fake.
void SignInAt(TempHome& home, const FakeGitHub& gh, const std::string& token) {
    std::filesystem::create_directories(home.path() / ".orvanta-cli");
    std::ofstream(home.path() / ".orvanta-cli" / "config") << token;
    home.env().set("GITHUB_API_URL", gh.URL());
    home.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
}

// Colour is turned off and the run is bounded to 20 s; GITHUB_API_URL is set only when `apiRoot`
// is not empty.
RunOutput RunSignedIn(std::vector<std::string> args, const std::string& apiRoot) {
    RunSpec job;
    job.args = std::move(args);
    job.env = {{"NO_COLOR", "1"}};
    if (!apiRoot.empty()) job.env["GITHUB_API_URL"] = apiRoot;
    job.timeout = std::chrono::seconds(20);
    return RunCli(job);
}

}  // namespace orvanta::testkit
