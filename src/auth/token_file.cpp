#include "auth/token_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/token.hpp"
#include "support/signals.hpp"
#include "support/system.hpp"

namespace orvanta::auth {

namespace {

constexpr std::string_view folderName = FileFolder;
constexpr std::string_view fileName = FileName;

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

support::Error osError(std::string_view what, const std::string& path) {
    return support::SysError(what, path, errno);
}

// mkdir -p with mode 0700 for every folder it has to make; folders that exist
// are left as they are.
support::Result<void> makeFolders(const std::string& dir) {
    if (auto made = support::MakeFolders(dir, 0700); !made) {
        return support::Fail(
            support::SysError("não foi possível criar a pasta", made.error().path, made.error().err));
    }
    return {};
}

/// A temporary file beside the token file that holds a copy of the token while it
/// is written. A signal that ends the process removes it first, and a file size
/// limit makes the write fail with an error instead of ending the process with the
/// partial copy left behind.
class PendingFile {
public:
    /// Makes the file from the mkstemp template `templ` (mode 0600).
    explicit PendingFile(const std::string& templ) : fd_(slot_.Create(templ)) {}
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    /// The open file, or -1 with errno set.
    int fd() const { return fd_.get(); }
    /// Closes the file; false with errno set on failure (a write that the system
    /// could only report at the close).
    bool close() { return ::close(fd_.release()) == 0; }
    /// Renames the file to `path`; from then on it is the token file and stays.
    bool renameTo(const std::string& path) {
        if (::rename(slot_.Path(), path.c_str()) != 0) return false;
        slot_.Keep();
        return true;
    }

private:
    // Declared first: the file goes (on every way out but the rename) after it is closed.
    support::RemoveOnEnd slot_;
    support::Fd fd_;
};

/// True for the names mkstemp gives the temporary copies of the token file.
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view prefix = "config.";
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    for (char c : name.substr(prefix.size())) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

/// Removes temporary copies of the token that a run killed while writing (by
/// SIGKILL or a power cut, which no handler sees) left beside the token file.
support::Result<void> removeLeftovers(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return support::Fail(osError("não foi possível ler a pasta", dir));
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(d)) {
        if (isTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(d);
    for (const auto& name : names) {
        std::string path = dir;
        path += '/';
        path += name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return support::Fail(osError("não foi possível remover o arquivo", path));
        }
    }
    return {};
}

}  // namespace

support::Result<std::string> configFilePath() {
    const char* home = std::getenv(support::HomeVariable);
    if (home == nullptr || *home == '\0') return support::Fail("a variável HOME não está definida");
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

    // The temporary file's name lives where the signal handler can read it: one
    // writer at a time.
    static std::mutex writing;
    std::lock_guard lock(writing);
    // mkstemp makes the file with mode 0600 whatever the umask; the temporary file
    // goes on every way out but the rename.
    PendingFile temp(*path + ".XXXXXX");
    if (temp.fd() < 0) return support::Fail(osError("não foi possível gravar o arquivo", *path));
    auto fail = [&](const support::Error& err) {
        return support::Fail(
            support::Errorf("não foi possível gravar o arquivo {}: {}", *path, err.Message()));
    };
    if (!support::WriteAll(temp.fd(), token)) return fail(support::Error(support::ErrnoText(errno)));
    if (::fsync(temp.fd()) != 0) return fail(support::Error(support::ErrnoText(errno)));
    if (!temp.close()) return fail(support::Error(support::ErrnoText(errno)));
    if (!temp.renameTo(*path)) return fail(support::Error(support::ErrnoText(errno)));
    // The rename itself is durable only once the folder is flushed; if that fails
    // the new file is already in place, so there is nothing to undo.
    if (support::Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd.get() >= 0) {
        ::fsync(dirFd.get());
    }
    return {};
}

support::Result<std::string> getFile() {
    auto path = configFilePath();
    if (!path) return support::Fail(errNoToken);
    // O_NONBLOCK: a FIFO at the path must not hang the program; only a regular
    // file is read.
    support::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
    if (auto r = removeLeftovers(parentOf(*path)); !r) return r;
    if (std::remove(path->c_str()) != 0 && errno != ENOENT) {
        return support::Fail(osError("não foi possível remover o arquivo", *path));
    }
    return {};
}

}  // namespace orvanta::auth
