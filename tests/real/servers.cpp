/*
 * Starts the test program's real servers lazily, at most once per run, and keeps them in a single
 * process-wide object until a global gtest environment stops them. Https makes a working folder
 * with two test authorities, starts fcgiwrap and waits for its socket, writes the password files,
 * takes six free ports and gives nginx one configuration built from filled server-block templates.
 * Https and Ssh each remember the message of a failed start and rethrow it on later calls instead
 * of starting again. Repo copies a single bare origin repository, made on first use, to each path
 * asked for.
 */
#include "real/servers.hpp"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "testkit/test_ca.hpp"

namespace orvanta::real {

namespace fs = std::filesystem;
using testkit::ServerError;

namespace {

/// Stops the servers when the program's tests are over; the parent-death signal
/// covers a program that dies before.
class StopServers : public ::testing::Environment {
public:
    // Resetting web_ and sshd_ destroys their daemons; gh_ and dir_ live on until the singleton
    // itself is destroyed.
    void TearDown() override { Servers::Get().StopAll(); }
};

// The pointer is kept only so that registration runs during static initialization; gtest takes
// ownership of the environment.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new StopServers);

/// A server block on `port` that passes every request on to the stand-in at
/// `upstream`, as a reverse proxy in front of GitHub would. The stand-in builds its
/// Link headers from the Host and X-Forwarded-Proto it is sent, so that the next
/// pages are asked of this server too.
std::string apiServer(int port, const std::string& listenExtra, const testkit::CertFiles& cert,
                      const std::string& log, int upstream) {
    return testkit::Fill(R"(server {
  listen 127.0.0.1:@PORT@ ssl@EXTRA@;
  ssl_certificate @CERT@;
  ssl_certificate_key @KEY@;
  access_log logs/@LOG@.log probe;
  location / {
    proxy_pass http://127.0.0.1:@UPSTREAM@;
    proxy_http_version 1.1;
    proxy_set_header Connection "";
    proxy_set_header Host $host:$server_port;
    proxy_set_header X-Forwarded-Proto $scheme;
  }
}
)",
                         {{"PORT", std::to_string(port)},
                          {"EXTRA", listenExtra},
                          {"CERT", cert.cert.string()},
                          {"KEY", cert.key.string()},
                          {"LOG", log},
                          {"UPSTREAM", std::to_string(upstream)}});
}

/// A server block on `port` that answers everything with a redirect to `target`.
std::string redirectServer(int port, const testkit::CertFiles& cert, int target) {
    return testkit::Fill(R"(server {
  listen 127.0.0.1:@PORT@ ssl http2;
  ssl_certificate @CERT@;
  ssl_certificate_key @KEY@;
  access_log logs/redirect-from.log probe;
  location / { return 302 https://127.0.0.1:@TARGET@$request_uri; }
}
)",
                         {{"PORT", std::to_string(port)},
                          {"CERT", cert.cert.string()},
                          {"KEY", cert.key.string()},
                          {"TARGET", std::to_string(target)}});
}

/// A server block on `port` for git's smart HTTP: git-http-backend through fcgiwrap
/// at `socket`, serving the repositories below `root`; "/privado/" needs a password.
std::string gitServer(int port, const testkit::CertFiles& cert, const fs::path& socket, const fs::path& root,
                      const fs::path& passwords, const fs::path& otherPasswords, int upstream,
                      int elsewhere) {
    // Filled on its own with SOCKET and ROOT, then pasted as BACKEND into all three git locations.
    // REMOTE_USER hands git-http-backend the user that auth_basic accepted.
    const std::string backend = R"(
    fastcgi_pass unix:@SOCKET@;
    fastcgi_param SCRIPT_FILENAME /usr/lib/git-core/git-http-backend;
    fastcgi_param GIT_PROJECT_ROOT @ROOT@;
    fastcgi_param GIT_HTTP_EXPORT_ALL 1;
    fastcgi_param PATH_INFO $uri;
    fastcgi_param QUERY_STRING $query_string;
    fastcgi_param REQUEST_METHOD $request_method;
    fastcgi_param CONTENT_TYPE $content_type;
    fastcgi_param CONTENT_LENGTH $content_length;
    fastcgi_param REMOTE_USER $remote_user;
    fastcgi_param REMOTE_ADDR $remote_addr;
    fastcgi_param SERVER_PROTOCOL $server_protocol;
    fastcgi_param GATEWAY_INTERFACE CGI/1.1;
)";
    return testkit::Fill(
        R"(server {
  listen 127.0.0.1:@PORT@ ssl;
  ssl_certificate @CERT@;
  ssl_certificate_key @KEY@;
  access_log logs/git.log probe;
  location /privado/ {
    auth_basic "privado";
    auth_basic_user_file @PASSWORDS@;@BACKEND@  }
  location /recusado/ {
    auth_basic "recusado";
    auth_basic_user_file @OTHER_PASSWORDS@;
    rewrite ^/recusado/(.*)$ /privado/$1 break;@BACKEND@  }
  location /api/v3/ {
    proxy_pass http://127.0.0.1:@UPSTREAM@/;
    proxy_http_version 1.1;
    proxy_set_header Connection "";
    proxy_set_header Host $host:$server_port;
    proxy_set_header X-Forwarded-Proto $scheme;
  }
  location /para-outra-porta/ { rewrite ^/para-outra-porta/(.*)$ https://127.0.0.1:@ELSEWHERE@/fora/$1 redirect; }
  location /para-http/ { rewrite ^/para-http/(.*)$ http://127.0.0.1:@UPSTREAM@/fora/$1 redirect; }
  location / {@BACKEND@  }
}
)",
        {{"PORT", std::to_string(port)},
         {"OTHER_PASSWORDS", otherPasswords.string()},
         {"UPSTREAM", std::to_string(upstream)},
         {"ELSEWHERE", std::to_string(elsewhere)},
         {"CERT", cert.cert.string()},
         {"KEY", cert.key.string()},
         {"PASSWORDS", passwords.string()},
         {"BACKEND", testkit::Fill(backend, {{"SOCKET", socket.string()}, {"ROOT", root.string()}})}});
}

// Polls every 20 ms for up to 10 s. A path that exists but is not a socket keeps it waiting. On
// timeout, the error carries the tail of fcgiwrap's log.
void waitForSocket(const fs::path& path, const testkit::Daemon& owner) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
        if (std::chrono::steady_clock::now() > until)
            throw ServerError("fcgiwrap made no socket in time:\n" + owner.LogTail());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

Servers& Servers::Get() {
    // A function-local static is built on the first call, and that first construction is
    // thread-safe.
    static Servers servers;
    return servers;
}

fs::path Servers::origin() {
    // An empty path means the origin has not been made yet; once made, it is reused for every Repo
    // copy.
    if (origin_.empty()) {
        fs::create_directories(dir_.path() / "origin");
        origin_ = testkit::MakeOriginRepo(dir_.path() / "origin");
        if (origin_.empty()) throw ServerError("the bare repository could not be made");
    }
    return origin_;
}

fs::path Servers::Repo(const fs::path& relative) {
    const fs::path path = dir_.path() / "repos" / relative;
    // An existing path is returned as it is, so tests asking for the same relative path share one
    // repository and whatever was done to it.
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        fs::copy(origin(), path, fs::copy_options::recursive);
    }
    return path;
}

const Web& Servers::Https() {
    if (web_) return *web_;
    // A remembered failure is rethrown at once, so a broken setup costs each later test no new
    // attempt.
    if (!webFailure_.empty()) throw ServerError(webFailure_);
    try {
        // Everything is built in a local object and moved into web_ only at the end. If any step
        // throws, the unique_ptr destroys the daemons already started.
        auto web = std::make_unique<Web>();
        const fs::path dir = dir_.path() / "web";
        fs::create_directories(dir);
        const testkit::TestCA ca(dir, "orvanta");
        const testkit::TestCA stranger(dir, "intrusa");
        const auto cert = ca.Issue("servidor");
        const auto strangerCert = stranger.Issue("servidor-intruso");
        web->caFile = ca.CertFile();
        web->gitRoot = dir_.path() / "repos";
        fs::create_directories(web->gitRoot);

        const fs::path socket = dir / "fcgiwrap.sock";
        web->fcgiwrap = std::make_unique<testkit::Daemon>(
            std::vector<std::string>{testkit::RequireProgram("/usr/sbin/fcgiwrap", "fcgiwrap"), "-s",
                                     "unix:" + socket.string()},
            std::map<std::string, std::optional<std::string>>{}, dir / "fcgiwrap.log");
        testkit::RequireProgram("/usr/lib/git-core/git-http-backend", "git");
        // The backend program is required before waiting, so a missing git fails with its own
        // message rather than a socket timeout.
        waitForSocket(socket, *web->fcgiwrap);
        // The stored token is the password on the web server of an API at
        // https://127.0.0.1:GIT/api/v3/, as on an Enterprise Server.
        testkit::WriteFile(dir / "htpasswd",
                           std::string("dev:{PLAIN}segredo\nx-access-token:{PLAIN}") + Token + "\n", 0600);
        testkit::WriteFile(dir / "htpasswd-other", "x-access-token:{PLAIN}outro-token\n", 0600);

        // Ports are taken in one call so the six are distinct. Their order fixes which field gets
        // which port.
        const auto ports = testkit::FreePorts(6);
        web->apiH2 = ports[0];
        web->apiH1 = ports[1];
        web->apiUntrusted = ports[2];
        web->redirectFrom = ports[3];
        web->redirectTo = ports[4];
        web->git = ports[5];
        const int gh = gh_.Port();
        const std::string servers =
            apiServer(web->apiH2, " http2", cert, "api-h2", gh) +
            apiServer(web->apiH1, "", cert, "api-h1", gh) +
            apiServer(web->apiUntrusted, " http2", strangerCert, "api-untrusted", gh) +
            apiServer(web->redirectTo, " http2", cert, "redirect-to", gh) +
            redirectServer(web->redirectFrom, cert, web->redirectTo) +
            gitServer(web->git, cert, socket, web->gitRoot, dir / "htpasswd", dir / "htpasswd-other", gh,
                      web->redirectTo);
        web->nginx = std::make_unique<testkit::Nginx>(dir / "nginx", servers, ports);
        web_ = std::move(web);
    } catch (const std::exception& e) {
        // Recording what() before rethrowing makes every later Https call fail with the same text.
        webFailure_ = e.what();
        throw ServerError(webFailure_);
    }
    return *web_;
}

const testkit::Sshd& Servers::Ssh() {
    if (sshd_) return *sshd_;
    if (!sshFailure_.empty()) throw ServerError(sshFailure_);
    try {
        fs::create_directories(dir_.path() / "sshd");
        // Same pattern as Https: the failure message is kept and rethrown on later calls.
        sshd_ = std::make_unique<testkit::Sshd>(dir_.path() / "sshd");
    } catch (const std::exception& e) {
        sshFailure_ = e.what();
        throw ServerError(sshFailure_);
    }
    return *sshd_;
}

void Servers::StopAll() {
    // Destroying Web destroys nginx before fcgiwrap, the reverse of their declaration order.
    web_.reset();
    sshd_.reset();
}

}  // namespace orvanta::real
