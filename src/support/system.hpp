#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace orvanta::support {

/// The environment variable of the home folder.
inline constexpr const char* HomeVariable = "HOME";

/// The C library's description of an errno value, starting in lower case as it
/// reads after a colon in the middle of a sentence ("permission denied"); every
/// system failure the program reports is worded through it.
std::string ErrnoText(int err);

/// The C library's description of a signal, worded the same way ("killed").
std::string SignalText(int sig);

/// A system call's failure in the shape "OP PATH: permission denied".
Error SysError(std::string_view op, std::string_view path, int err);

/// A file descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

/// Writes all `len` bytes, going on after short writes and interrupted calls.
/// False, with errno telling why, when a write fails or writes nothing; a
/// negative `fd` writes nothing and fails. Safe in a signal handler: it calls
/// write(2) only.
bool WriteAll(int fd, const void* data, std::size_t len);
inline bool WriteAll(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}

/// Where `MakeFolders` stopped: the folder it could not make and the errno value.
struct FolderFailure {
    std::string path;
    int err = 0;
};

/// Makes the folder `path` and its missing parents with `mode` (less the umask),
/// like mkdir -p. An existing folder is success, also one that another process
/// makes at the same moment; an existing entry of another kind fails with ENOTDIR.
/// Folders that exist keep their mode.
std::expected<void, FolderFailure> MakeFolders(const std::string& path, mode_t mode);

}  // namespace orvanta::support
