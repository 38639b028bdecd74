#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testkit.hpp"

namespace orvanta::testkit {

/// A real Secret Service for one test: a private dbus-daemon (no service
/// activation, so nothing else starts on it) with an unlocked gnome-keyring in it,
/// both with their own temporary HOME and XDG folders. While the object lives,
/// DBUS_SESSION_BUS_ADDRESS points at the private bus; both daemons are stopped
/// and their files removed at the end. When they cannot start, `ok()` is false and
/// `failure()` says why, for GTEST_SKIP.
class Keyring {
public:
    Keyring();
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& address() const { return address_; }

    /// Runs secret-tool against this keyring; its output and exit status.
    RunOutput secretTool(const std::vector<std::string>& args, const std::string& input = "") const;

private:
    bool start();
    bool waitForService();

    TempDir dir_;
    ScopedEnv env_;
    std::string address_;
    std::string failure_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
};

}  // namespace orvanta::testkit
