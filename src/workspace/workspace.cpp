#include "workspace/workspace.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "support/system.hpp"

namespace orvanta::workspace {

namespace {

/// Every folder of the tree is made owner-writable and world-readable, as the
/// process's umask allows.
constexpr mode_t folderMode = 0755;

/// Makes `path` and its missing parents; fails with "mkdir PATH: CAUSE" naming
/// the folder that could not be made.
support::Result<void> mkdirAll(const std::string& path) {
    if (auto made = support::MakeFolders(path, folderMode); !made) {
        return support::Fail(support::SysError("mkdir", made.error().path, made.error().err));
    }
    return {};
}

/// The home folder recorded for the real user id, or nothing.
std::string userDatabaseHome() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096, '\0');
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
        return found->pw_dir;
    }
}

}  // namespace

std::string_view String(Status status) {
    switch (status) {
        case StatusCreated:
            return "created";
        case StatusExists:
            return "exists";
        case StatusError:
            return "error";
    }
    return "unknown";
}

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    const std::size_t n = path.size();
    std::string out;
    out.reserve(n);
    std::size_t r = 0;
    std::size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
    if (rooted) {
        out.push_back('/');
        r = dotdot = 1;
    }
    auto endsElement = [&](std::size_t i) { return i == n || path[i] == '/'; };
    while (r < n) {
        if (path[r] == '/' || (path[r] == '.' && endsElement(r + 1))) {
            ++r;  // an empty element or "." adds nothing
        } else if (path[r] == '.' && path[r + 1] == '.' && endsElement(r + 2)) {
            r += 2;
            if (out.size() > dotdot) {
                auto w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                // A relative path keeps the ".." it cannot resolve; "/.." is "/".
                if (!out.empty()) out.push_back('/');
                out += "..";
                dotdot = out.size();
            }
        } else {
            if (out.size() != (rooted ? 1u : 0u)) out.push_back('/');
            while (r < n && path[r] != '/') out.push_back(path[r++]);
        }
    }
    return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    for (auto e : elements) {
        if (e.empty()) continue;
        if (!joined.empty()) joined.push_back('/');
        joined += e;
    }
    return joined.empty() ? joined : CleanPath(joined);
}

std::string DefaultBasePath() {
    // The user database names the account's real home even under sudo -E or a
    // stale HOME; HOME only stands in for an account without an entry.
    std::string home = userDatabaseHome();
    if (home.empty()) {
        if (const char* env = std::getenv(support::HomeVariable); env != nullptr) home = env;
    }
    return JoinPath({home, DefaultBaseInHome});
}

std::vector<FolderResult> Setup(std::string_view basePath) {
    std::vector<FolderResult> results;
    results.reserve(FolderAreas.size());
    for (auto area : FolderAreas) {
        FolderResult result;
        result.Path = JoinPath({basePath, OrgFolder, area});
        struct stat st {};
        int err = ::stat(result.Path.c_str(), &st) == 0 ? 0 : errno;
        if (err == 0) {
            result.Status = StatusExists;  // a plain file of that name too: it is not ours to touch
        } else if (err == ENOENT) {
            if (auto made = mkdirAll(result.Path); made) {
                result.Status = StatusCreated;
            } else {
                result.Status = StatusError;
                result.Err = made.error();
            }
        } else {
            result.Status = StatusError;
            result.Err = support::SysError("stat", result.Path, err);
        }
        results.push_back(std::move(result));
    }
    return results;
}

support::Result<void> EnsureArea(std::string_view basePath, std::string_view area) {
    std::string path = JoinPath({basePath, OrgFolder, area});
    if (auto made = mkdirAll(path); !made) {
        return support::Fail(support::Wrap(fmt::format("não foi possível criar {}: ", path), made.error()));
    }
    return {};
}

std::string ResolveDestPath(std::string_view basePath, std::string_view area, std::string_view name) {
    return JoinPath({basePath, OrgFolder, area, name});
}

bool IsRunningAsRoot() {
    return ::getuid() == 0;
}

}  // namespace orvanta::workspace
