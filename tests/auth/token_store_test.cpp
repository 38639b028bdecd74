// The token store's logic and its fallback file, with no session bus at all: the
// Secret Service is unreachable, or replaced by a scripted back end where a case
// needs it to hold something.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "auth/secret_service.hpp"
#include "auth/token.hpp"
#include "auth/token_file.hpp"
#include "testkit/testkit.hpp"

namespace orvanta::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A secret store that holds what the test puts there, or refuses everything.
class ScriptedSecrets : public SecretBackend {
public:
    std::optional<std::string> held;
    bool refuse = false;
    int erased = 0;

    support::Result<void> Store(const std::string& secret) override {
        if (refuse) return support::Fail("recusado");
        held = secret;
        return {};
    }
    support::Result<std::string> Load() override {
        if (refuse || !held) return support::Fail("sem entrada");
        return *held;
    }
    support::Result<void> Erase() override {
        ++erased;
        if (refuse) return support::Fail("recusado");
        held.reset();
        return {};
    }
};

std::string readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class TokenStoreTest : public ::testing::Test {
protected:
    TokenStoreTest() { home.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"); }
    fs::path configFile() const { return home.path() / ".orvanta-cli" / "config"; }

    testkit::TempHome home;
};

TEST_F(TokenStoreTest, UnreachableKeyringPutsExactBytesInPrivateFile) {
    // A permissive umask must not loosen the modes.
    const mode_t oldMask = ::umask(0);
    auto stored = SetWhere("abc");
    ::umask(oldMask);

    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(stored->place, Place::File);
    EXPECT_EQ(stored->filePath, configFile().string());
    EXPECT_EQ(readBytes(configFile()), "abc");
    EXPECT_EQ(modeOf(configFile()), 0600u);
    EXPECT_EQ(modeOf(configFile().parent_path()), 0700u);
    // The temporary file it was written through is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(configFile().parent_path()), fs::directory_iterator()), 1);

    auto token = Get();
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, "abc");
    EXPECT_TRUE(IsConfigured());
}

TEST_F(TokenStoreTest, SignalDuringAWriteLeavesNoCopyBesideTheFile) {
    writeBytes(configFile(), "old-token");
    // A large token keeps the temporary file in place long enough for the timer to
    // land while it exists; the child writes until the signal ends it.
    const std::string token(32 << 20, 't');
    auto writeUntilTheAlarm = [&] {
        const itimerval once{.it_interval = {}, .it_value = {.tv_sec = 0, .tv_usec = 20000}};
        ::setitimer(ITIMER_REAL, &once, nullptr);
        for (;;) (void)setFile(token);
    };
    EXPECT_EXIT(writeUntilTheAlarm(), testing::KilledBySignal(SIGALRM), "");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(configFile().parent_path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config"});
}

TEST_F(TokenStoreTest, RewriteReplacesContentAndTightensMode) {
    writeBytes(configFile(), "an older and longer token");
    fs::permissions(configFile(), fs::perms(0644));
    ASSERT_TRUE(Set("new"));
    EXPECT_EQ(readBytes(configFile()), "new");
    EXPECT_EQ(modeOf(configFile()), 0600u);
}

TEST_F(TokenStoreTest, FolderThatCannotBeMadeFailsAndKeepsNothing) {
    writeBytes(home.path() / ".orvanta-cli", "a file where the folder belongs");
    auto r = Set("abc");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find(".orvanta-cli"), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("abc"), std::string::npos) << "the token leaked into the error";
    EXPECT_TRUE(support::Is(Get().error(), errNoToken));
}

TEST_F(TokenStoreTest, HomeUnset) {
    home.env().unset("HOME");
    auto set = Set("abc");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().Message(), "a variável HOME não está definida");
    auto got = Get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(support::Is(got.error(), errNoToken));
    EXPECT_EQ(got.error().Message(), "nenhum token configurado — execute: orvanta-cli auth set");
    EXPECT_FALSE(IsConfigured());
    EXPECT_FALSE(Clear());
}

TEST_F(TokenStoreTest, FileContentCases) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> want;  // nullopt: errNoToken
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, std::nullopt},
        {"zero bytes", [](const fs::path& p) { writeBytes(p, ""); }, std::nullopt},
        {"line break kept", [](const fs::path& p) { writeBytes(p, "tok\n"); }, "tok\n"},
        {"blanks kept", [](const fs::path& p) { writeBytes(p, " tok "); }, " tok "},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, std::nullopt},
        {"a fifo",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             ::mkfifo(p.c_str(), 0600);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(configFile().parent_path());
        c.make(configFile());
        auto got = getFile();
        if (c.want) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_TRUE(support::Is(got.error(), errNoToken));
        }
    }
}

TEST_F(TokenStoreTest, KeyringTokenWinsOverFile) {
    ScriptedSecrets secrets;
    secrets.held = "from-keyring";
    writeBytes(configFile(), "from-file");
    TokenStore store(secrets);
    EXPECT_EQ(store.Get().value_or("<error>"), "from-keyring");

    // Storing while the keyring works leaves the file exactly as it was.
    auto stored = store.Set("newer");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->place, Place::SecretService);
    EXPECT_EQ(secrets.held, "newer");
    EXPECT_EQ(readBytes(configFile()), "from-file");
}

TEST_F(TokenStoreTest, EmptyKeyringSecretFallsThroughToFile) {
    ScriptedSecrets secrets;
    secrets.held = "";
    TokenStore store(secrets);
    auto none = store.Get();
    ASSERT_FALSE(none);
    EXPECT_TRUE(support::Is(none.error(), errNoToken));
    EXPECT_FALSE(store.IsConfigured());

    writeBytes(configFile(), "from-file");
    EXPECT_EQ(store.Get().value_or("<error>"), "from-file");
    EXPECT_TRUE(store.IsConfigured());
}

TEST_F(TokenStoreTest, ClearEmptiesBothPlacesAndToleratesNothingStored) {
    ScriptedSecrets secrets;
    TokenStore store(secrets);
    EXPECT_TRUE(store.Clear());  // nothing anywhere
    EXPECT_EQ(secrets.erased, 1);

    secrets.held = "k";
    writeBytes(configFile(), "f");
    ASSERT_TRUE(store.Clear());
    EXPECT_FALSE(secrets.held);
    EXPECT_FALSE(fs::exists(configFile()));

    // A refusing keyring does not make Clear fail.
    secrets.refuse = true;
    writeBytes(configFile(), "f");
    EXPECT_TRUE(store.Clear());
    EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(TokenStoreTest, NoBusAddressNeverLaunchesOne) {
    // GIO would otherwise run dbus-launch (found on PATH) to make a bus.
    testkit::TempDir bin;
    testkit::WriteScript(bin.path() / "dbus-launch", "#!/bin/sh\ntouch \"$0.ran\"\nexit 1\n");
    home.env().set("PATH", bin.path().string() + ":/usr/bin:/bin");
    home.env().set("DISPLAY", ":99");
    home.env().set("XDG_RUNTIME_DIR", bin.path().string());
    for (const char* address : {"", "autolaunch:"}) {
        SCOPED_TRACE(address);
        if (*address)
            home.env().set("DBUS_SESSION_BUS_ADDRESS", address);
        else
            home.env().unset("DBUS_SESSION_BUS_ADDRESS");
        auto stored = SetWhere("abc");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->place, Place::File);
        EXPECT_FALSE(fs::exists(bin.path() / "dbus-launch.ran"));
    }
}

// The load that waits on the silent bus with a limit far beyond any test runs in
// a process of its own: this test program again. In one process both loads would
// share GIO's one session connection, and so its handshake and its fate.
constexpr const char* kSilentBusVar = "ORVANTA_SILENT_BUS";

TEST_F(TokenStoreTest, SilentBusIsGivenUpOnTime) {
    if (const char* bus = std::getenv(kSilentBusVar)) {
        home.env().set("DBUS_SESSION_BUS_ADDRESS", bus);
        const bool loaded = NewSecretService({.call = 1h, .unlock = 1h})->Load().has_value();
        std::printf("<<%s>>\n", loaded ? "carregou" : "desistiu");
        return;
    }

    // Declared before the sockets, so that on an early failure their closing ends
    // the other process's load before this waits for it.
    std::future<testkit::RunOutput> patientLoad;
    // A socket that takes connections and never answers, like a hung bus.
    testkit::TempDir dir;
    const std::string socketPath = (dir.path() / "bus").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } listener{fd}, patient{-1}, hasty{-1};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    const std::string address = "unix:path=" + socketPath;
    home.env().set("DBUS_SESSION_BUS_ADDRESS", address);
    // The next connection, taken and then left unanswered; -1 after the bound.
    auto accepted = [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 60000) > 0 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    };

    // The limits given must be the ones used. A load with a limit of an hour is
    // connected first; one with 300 ms, started after it on the same bus, must end
    // while the first still waits. Held to a limit other than its own (the default
    // one, say), the first would have ended no later than the second.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    patientLoad = std::async(std::launch::async, [&] {
        testkit::RunSpec job;
        job.args = {"--gtest_filter=TokenStoreTest.SilentBusIsGivenUpOnTime"};
        job.env = {{kSilentBusVar, address}};
        job.timeout = 120s;
        return testkit::Run(self, job);
    });
    patient.fd = accepted();
    ASSERT_GE(patient.fd, 0) << "the load with the long limit never connected";

    auto secrets = NewSecretService({.call = 300ms, .unlock = 300ms});
    auto hastyLoad = std::async(std::launch::async, [&] { return secrets->Load().has_value(); });
    hasty.fd = accepted();
    EXPECT_GE(hasty.fd, 0) << "the load with the short limit never connected";
    ASSERT_EQ(hastyLoad.wait_for(60s), std::future_status::ready)
        << "the silent bus was waited for past the limit given";
    EXPECT_FALSE(hastyLoad.get());
    // Still waiting: its connection is open, with no more than its greeting sent.
    char greeting[512];
    ssize_t got = 0;
    while ((got = ::recv(patient.fd, greeting, sizeof greeting, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_TRUE(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        << "the load with the long limit gave up on a bus that was still there";

    // A bus that goes away ends a load that is still waiting.
    ::close(patient.fd);
    patient.fd = -1;
    auto patientRun = patientLoad.get();
    EXPECT_FALSE(patientRun.timedOut) << "closing the connection did not end the load";
    EXPECT_NE(patientRun.out.find("<<desistiu>>"), std::string::npos) << patientRun.out << patientRun.err;
}

}  // namespace
}  // namespace orvanta::auth
