#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon.hpp"

namespace orvanta::testkit {

/// One request as nginx logged it in the "probe" format that `Nginx` defines.
struct LoggedRequest {
    int port = 0;                // the server's port
    std::string connection;      // nginx's serial number of the connection
    std::string protocol;        // "HTTP/1.1", "HTTP/2.0"
    bool authorization = false;  // whether an Authorization header came (never its value)
    int status = 0;
    std::string uri;
};

/// nginx from its Debian package, configured wholly by the test: configuration, pid
/// file, error log, access logs and temporary files all live in its folder (`-p`,
/// `-c`, and `-e` so that not even the first error goes to the system's log), so it
/// reads nothing of the system's configuration and writes nothing outside.
class Nginx {
public:
    /// `servers` is the inside of the http block: its server blocks may log with
    /// `access_log logs/NAME.log probe;`. Waits until every one of `ports` listens;
    /// throws `ServerError` otherwise.
    Nginx(std::filesystem::path dir, const std::string& servers, const std::vector<int>& ports);

    /// The requests logged so far in logs/`name`.log, in order.
    std::vector<LoggedRequest> AccessLog(const std::string& name) const;
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<Daemon> daemon_;
};

}  // namespace orvanta::testkit
