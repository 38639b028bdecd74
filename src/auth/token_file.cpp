#include "auth/token_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "auth/token.hpp"

namespace orvanta::auth {

namespace {

constexpr std::string_view folderName = ".orvanta-cli";
constexpr std::string_view fileName = "config";

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

/// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

support::Error osError(std::string_view what, const std::string& path) {
    return support::Errorf("{} {}: {}", what, path, std::strerror(errno));
}

// mkdir -p with mode 0700 for every folder it has to make; folders that exist
// are left as they are.
support::Result<void> makeFolders(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        errno = ENOTDIR;
        return support::Fail(osError("não foi possível criar a pasta", dir));
    }
    if (errno != ENOENT) return support::Fail(osError("não foi possível criar a pasta", dir));
    const std::string parent = parentOf(dir);
    if (parent != dir) {
        if (auto r = makeFolders(parent); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return support::Fail(osError("não foi possível criar a pasta", dir));
    }
    return {};
}

support::Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return support::Fail(support::Error(std::strerror(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

support::Result<std::string> configFilePath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return support::Fail("$HOME is not defined");
    std::string path(home);
    if (path.back() != '/') path += '/';
    path += folderName;
    path += '/';
    path += fileName;
    return path;
}

support::Result<void> setFile(const std::string& token) {
    auto path = configFilePath();
    if (!path) return support::Fail(path.error());
    const std::string dir = parentOf(*path);
    if (auto r = makeFolders(dir); !r) return r;

    // mkstemp makes the file with mode 0600 whatever the umask.
    std::string temp = *path + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0) return support::Fail(osError("não foi possível gravar o arquivo", *path));
    auto fail = [&](const support::Error& err) {
        ::unlink(temp.c_str());
        return support::Fail(
            support::Errorf("não foi possível gravar o arquivo {}: {}", *path, err.Message()));
    };
    if (auto r = writeAll(fd.get(), token); !r) return fail(r.error());
    if (::fsync(fd.get()) != 0) return fail(support::Error(std::strerror(errno)));
    if (::close(fd.release()) != 0) return fail(support::Error(std::strerror(errno)));
    if (::rename(temp.c_str(), path->c_str()) != 0) return fail(support::Error(std::strerror(errno)));
    // The rename itself is durable only once the folder is flushed; if that fails
    // the new file is already in place, so there is nothing to undo.
    if (Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd.get() >= 0) {
        ::fsync(dirFd.get());
    }
    return {};
}

support::Result<std::string> getFile() {
    auto path = configFilePath();
    if (!path) return support::Fail(errNoToken);
    // O_NONBLOCK: a FIFO at the path must not hang the program; only a regular
    // file is read.
    Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return support::Fail(errNoToken);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return support::Fail(errNoToken);

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return support::Fail(errNoToken);
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    if (content.empty()) return support::Fail(errNoToken);
    return content;
}

support::Result<void> clearFile() {
    auto path = configFilePath();
    if (!path) return support::Fail(path.error());
    if (std::remove(path->c_str()) != 0 && errno != ENOENT) {
        return support::Fail(osError("não foi possível remover o arquivo", *path));
    }
    return {};
}

}  // namespace orvanta::auth
