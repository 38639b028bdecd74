#include "support/signals.hpp"
#include "support/end_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/signal_clock.hpp"
#include "support/system.hpp"

namespace orvanta::support {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free atomics");

// The signals whose default action ends the process (SIGKILL cannot be caught). The
// real-time signals are added when the handlers go in.
constexpr int endSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                              SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The faults of the running thread: they may come from a stack that has no room left.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<bool> gEnding{false};

// ---- the alternate stack -------------------------------------------------------

// One per thread, made on the thread's first call. A thread that already has one
// (a sanitizer's) keeps it. It is switched off before its memory goes when the
// thread ends.
class AltStack {
public:
    AltStack() {
        stack_t old{};
        if (sigaltstack(nullptr, &old) != 0 || (old.ss_flags & SS_DISABLE) == 0) return;
        // Room for the handler's own frames beside what the C library needs.
        size_ =
            std::max<std::size_t>(static_cast<std::size_t>(sysconf(_SC_SIGSTKSZ)), std::size_t{64} * 1024);
        void* mem = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) return;
        stack_t ss{};
        ss.ss_sp = mem;
        ss.ss_size = size_;
        if (sigaltstack(&ss, nullptr) != 0) {
            ::munmap(mem, size_);
            return;
        }
        mem_ = mem;
    }
    ~AltStack() {
        if (mem_ == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0) ::munmap(mem_, size_);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

private:
    void* mem_ = nullptr;
    std::size_t size_ = 0;
};

void ensureAltStack() {
    thread_local AltStack stack;
}

// ---- the file to remove ----------------------------------------------------------

// RemoveOnEnd's file is a slot of the end-files table (EndStep::First); this only
// keeps it to one at a time.
std::atomic<bool> gFileOwned{false};
int gFileSlot = -1;

// ---- the resize notice ------------------------------------------------------------

std::atomic<int> gResizeFd{-1};

extern "C" void onResize(int) {
    const int savedErrno = errno;
    int fd = gResizeFd.load();
    if (fd >= 0) {
        char c = 'r';
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
    errno = savedErrno;
}

// ---- the handlers ------------------------------------------------------------------

std::atomic<bool> gCleaning{false};
struct sigaction gStopAction {};

extern "C" void onEndSignal(int sig) {
    const int savedErrno = errno;
    if (!gCleaning.exchange(true)) {
        // A secret's temporary copy first, then the terminal: the user has their
        // screen back while children end.
        detail::RemoveFilesForEnd(EndStep::First);
        detail::RescueSignals::End();
        gEnding.store(true);
        detail::StopChildrenForEnd();
        // Once the children are gone, the files that ordinary code would remove.
        detail::RemoveFilesForEnd(EndStep::AfterChildren);
    } else {
        // Another thread is cleaning up and will end the process when done.
        for (long until = detail::NowMs() + ChildStopGrace.count() + 2000; detail::NowMs() < until;)
            detail::SleepMs(10);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Blocked while this handler runs: delivered on return, under the default action.
    raise(sig);
    errno = savedErrno;
}

extern "C" void onStopSignal(int) {
    const int savedErrno = errno;
    detail::RescueSignals::Stop();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    // The process stops here until SIGCONT. In an orphaned process group the kernel
    // drops the stop instead, and the program simply goes on.
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &gStopAction, nullptr);
    detail::RescueSignals::Resumed();
    errno = savedErrno;
}

extern "C" void onContinueSignal(int) {
    const int savedErrno = errno;
    detail::RescueSignals::Continued();
    errno = savedErrno;
}

void installOnce() {
    std::vector<int> ends(std::begin(endSignals), std::end(endSignals));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ends.push_back(sig);

    sigset_t all;
    sigemptyset(&all);
    for (int sig : ends) sigaddset(&all, sig);
    sigaddset(&all, SIGTSTP);
    sigaddset(&all, SIGCONT);

    auto install = [](int sig, const struct sigaction& action) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0) return;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
        sigaction(sig, &action, nullptr);
    };
    struct sigaction end {};
    end.sa_handler = onEndSignal;
    end.sa_mask = all;
    struct sigaction crash = end;
    crash.sa_flags = SA_ONSTACK;
    for (int sig : ends) {
        const bool isCrash = std::ranges::find(crashSignals, sig) != std::end(crashSignals);
        install(sig, isCrash ? crash : end);
    }

    gStopAction.sa_handler = onStopSignal;
    gStopAction.sa_mask = all;
    gStopAction.sa_flags = SA_RESTART;
    install(SIGTSTP, gStopAction);
    struct sigaction cont {};
    cont.sa_handler = onContinueSignal;
    cont.sa_mask = all;
    cont.sa_flags = SA_RESTART;
    install(SIGCONT, cont);
}

}  // namespace

BlockSignals::BlockSignals() {
    sigset_t all;
    sigfillset(&all);
    // Job control keeps its say: a process in the background that changes the
    // terminal is still stopped before it does.
    sigdelset(&all, SIGTTOU);
    sigdelset(&all, SIGTTIN);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

BlockSignals::~BlockSignals() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void InstallSignalHandling() {
    ensureAltStack();
    static std::once_flag once;
    std::call_once(once, installOnce);
}

bool Ending() {
    return gEnding.load();
}

// ---- ResizeNotice ------------------------------------------------------------------

ResizeNotice::ResizeNotice(int notifyFd) {
    gResizeFd.store(notifyFd);
    struct sigaction resize {};
    resize.sa_handler = onResize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, &previous_);
}

ResizeNotice::~ResizeNotice() {
    gResizeFd.store(-1);
    sigaction(SIGWINCH, &previous_, nullptr);
}

// ---- RemoveOnEnd -------------------------------------------------------------------

int RemoveOnEnd::Create(std::string_view templ) {
    if (held_ || gFileOwned.exchange(true)) {
        errno = EBUSY;
        return -1;
    }
    if (templ.size() >= detail::EndFilePathMax) {
        gFileOwned.store(false);
        errno = ENAMETOOLONG;
        return -1;
    }
    InstallSignalHandling();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignoringFileSize_ = sigaction(SIGXFSZ, &ignore, &previousFileSize_) == 0;
    held_ = true;
    int fd = -1;
    {
        // A handler on another thread waits while the name is being made; none can
        // run on this one.
        BlockSignals blocked;
        gFileSlot = detail::ReserveEndFile(EndStep::First);
        if (gFileSlot < 0) {
            errno = EBUSY;
            return -1;
        }
        char* name = detail::EndFilePath(gFileSlot);
        std::memcpy(name, templ.data(), templ.size());
        name[templ.size()] = '\0';
        fd = ::mkostemp(name, O_CLOEXEC);
        const int err = errno;
        if (fd >= 0) {
            detail::ArmEndFile(gFileSlot);
        } else {
            detail::ReleaseEndFile(gFileSlot);
            gFileSlot = -1;
        }
        errno = err;
    }
    return fd;
}

const char* RemoveOnEnd::Path() const {
    return gFileSlot >= 0 ? detail::EndFilePath(gFileSlot) : "";
}

void RemoveOnEnd::Keep() {
    if (!held_ || gFileSlot < 0) return;
    // A handler that has the file already is ending the process.
    if (detail::TakeEndFile(gFileSlot)) detail::ReleaseEndFile(gFileSlot);
    gFileSlot = -1;
}

RemoveOnEnd::~RemoveOnEnd() {
    if (!held_) return;
    if (gFileSlot >= 0) {
        BlockSignals blocked;
        if (detail::TakeEndFile(gFileSlot)) {
            ::unlink(detail::EndFilePath(gFileSlot));
            detail::ReleaseEndFile(gFileSlot);
        }
        gFileSlot = -1;
    }
    if (ignoringFileSize_) sigaction(SIGXFSZ, &previousFileSize_, nullptr);
    gFileOwned.store(false);
}

}  // namespace orvanta::support
