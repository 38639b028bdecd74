/*
 * Writes a complete nginx configuration into the test's folder from a template, filling in that
 * folder and the caller's server blocks. It then runs nginx in the foreground under Daemon and
 * waits for each listed port to listen. AccessLog reads back the probe-format lines that the
 * server blocks write and turns each line into a LoggedRequest.
 */
#include "nginx.hpp"

#include <sstream>

namespace orvanta::testkit {

namespace fs = std::filesystem;

Nginx::Nginx(fs::path dir, const std::string& servers, const std::vector<int>& ports) : dir_(std::move(dir)) {
    const std::string nginx = RequireProgram("/usr/sbin/nginx", "nginx-light");
    // These folders must exist before nginx starts, because the configuration points its error
    // log, its pid file and every temporary path into them.
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "temp");
    // The Authorization header shows in the log only as present or absent, never
    // its value.
    WriteFile(dir_ / "nginx.conf", Fill(R"(daemon off;
worker_processes 1;
pid @DIR@/nginx.pid;
error_log @DIR@/logs/error.log info;
events { worker_connections 256; }
http {
  client_body_temp_path @DIR@/temp/body;
  proxy_temp_path @DIR@/temp/proxy;
  fastcgi_temp_path @DIR@/temp/fastcgi;
  uwsgi_temp_path @DIR@/temp/uwsgi;
  scgi_temp_path @DIR@/temp/scgi;
  map $http_authorization $probe_auth { "" no; default yes; }
  log_format probe 'port=$server_port conn=$connection proto=$server_protocol auth=$probe_auth status=$status uri=$request_uri';
  access_log off;
@SERVERS@}
)",
                                        {{"DIR", dir_.string()}, {"SERVERS", servers}}));
    // With -p ending in a slash, relative paths in the server blocks, such as logs/NAME.log,
    // resolve inside this folder. The empty map means nginx gets no environment changes.
    daemon_ = std::make_unique<Daemon>(
        std::vector<std::string>{nginx, "-p", dir_.string() + "/", "-c", (dir_ / "nginx.conf").string(), "-e",
                                 (dir_ / "logs" / "error.log").string()},
        std::map<std::string, std::optional<std::string>>{}, dir_ / "logs" / "stderr.log");
    // Waits port by port in the order given, so the first port that never listens is the one that
    // throws.
    for (int port : ports) daemon_->WaitListening(port);
}

std::vector<LoggedRequest> Nginx::AccessLog(const std::string& name) const {
    std::vector<LoggedRequest> out;
    // Each log line becomes one record. Words without '=' are skipped, keys not in the line keep
    // their defaults, and a non-numeric port or status makes stoi throw. Example: "port=8080
    // conn=3 proto=HTTP/1.1 auth=no status=200 uri=/a" gives port 8080, connection "3",
    // authorization false, status 200.
    for (const auto& line : ReadLines(dir_ / "logs" / (name + ".log"))) {
        LoggedRequest r;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            auto eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "port") r.port = std::stoi(value);
            if (key == "conn") r.connection = value;
            if (key == "proto") r.protocol = value;
            if (key == "auth") r.authorization = value == "yes";
            if (key == "status") r.status = std::stoi(value);
            if (key == "uri") r.uri = value;
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace orvanta::testkit
