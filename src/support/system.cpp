#include "support/system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace orvanta::support {

namespace {

/// The C library's description, or `fallback` when it has none, with its first
/// letter in lower case.
std::string midSentence(const char* description, std::string fallback) {
    std::string text = description != nullptr ? description : std::move(fallback);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

std::string ErrnoText(int err) {
    return midSentence(strerrordesc_np(err), fmt::format("errno {}", err));
}

std::string SignalText(int sig) {
    return midSentence(sigdescr_np(sig), fmt::format("signal {}", sig));
}

Error SysError(std::string_view op, std::string_view path, int err) {
    return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

void Fd::reset() {
    // A close interrupted by a signal has still released the descriptor on Linux:
    // retrying could close a descriptor that another thread has just opened.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool WriteAll(int fd, const void* data, std::size_t len) {
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

std::expected<void, FolderFailure> MakeFolders(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(FolderFailure{path, ENOTDIR});
    }
    // The parent is everything before the last separator; separators at the end
    // and repeated ones name the same folder.
    std::string_view parent(path);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    const auto slash = parent.find_last_of('/');
    if (slash != std::string_view::npos && slash > 0) {
        parent = parent.substr(0, slash);
        while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
        if (auto made = MakeFolders(std::string(parent), mode); !made) return made;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        const int err = errno;
        // Someone else may have made it between the test and the call.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return std::unexpected(FolderFailure{path, err});
    }
    return {};
}

}  // namespace orvanta::support
