#pragma once

#include <signal.h>

#include <string_view>

// The rest of signal handling, which this header's handlers drive: the terminal
// rescue and the registry of children.
#include "support/child_registry.hpp"
#include "support/terminal_rescue.hpp"

namespace orvanta::support {

/// Installs the process's signal handling, once, for the life of the process; it is
/// installed on first need (a terminal rescue armed, a child started, a file to
/// remove). A signal whose default action ends the process (SIGINT, SIGTERM, SIGHUP,
/// SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, a crash ...) first removes the RemoveOnEnd
/// file, then puts the armed terminal back, then stops the running children that
/// RunProcess started, with their process groups, and then ends the process as it
/// would have ended without us. SIGTSTP puts the armed terminal back before the
/// process stops; SIGCONT applies its changes again. A signal that is ignored, or has
/// someone else's handler, when the handling is installed is left as it is: a signal
/// ignored at start stays ignored.
///
/// The crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) are handled on an
/// alternate stack, so that a stack overflow still puts the terminal back. Every
/// call gives the calling thread its alternate stack, if it has none yet.
void InstallSignalHandling();

/// True once a signal has begun ending the process: output would only land on a
/// terminal that was already put back.
bool Ending();

/// Blocks the signals on this thread for its lifetime, but for the terminal's job
/// control ones; those sent meanwhile wait and are handled when it ends. For the few steps that no handler
/// may interrupt half done (starting a child the handler would wait for, changing the terminal and telling
/// the rescue of it).
class BlockSignals {
public:
    BlockSignals();
    ~BlockSignals();
    BlockSignals(const BlockSignals&) = delete;
    BlockSignals& operator=(const BlockSignals&) = delete;

private:
    sigset_t old_;
};

/// While it lives, each resize of the terminal (SIGWINCH) writes one byte ('r') to
/// `notifyFd`, from the handler; the resize's previous handling comes back when it
/// ends. One at a time per process; the descriptor must outlive the object.
class ResizeNotice {
public:
    explicit ResizeNotice(int notifyFd);
    ~ResizeNotice();
    ResizeNotice(const ResizeNotice&) = delete;
    ResizeNotice& operator=(const ResizeNotice&) = delete;

private:
    struct sigaction previous_ {};
};

/// A temporary file that a signal ending the process removes before anything else,
/// so that a copy of a secret never outlives its write. While one is held a file
/// size limit makes writes fail (EFBIG) rather than end the process with the
/// partial file left behind. One file at a time per process.
class RemoveOnEnd {
public:
    RemoveOnEnd() = default;
    /// Removes the file unless it was kept.
    ~RemoveOnEnd();
    RemoveOnEnd(const RemoveOnEnd&) = delete;
    RemoveOnEnd& operator=(const RemoveOnEnd&) = delete;

    /// Makes a file from the mkstemp template `templ` (mode 0600), which the handlers
    /// remove from the moment it exists. The open descriptor (close-on-exec), or -1
    /// with errno set: EBUSY while another file is held, ENAMETOOLONG for a name
    /// longer than the handlers can hold.
    int Create(std::string_view templ);
    /// The file's name, once made.
    const char* Path() const;
    /// The file stays (it was renamed into place): nothing removes it any more.
    void Keep();

private:
    bool held_ = false;
    bool ignoringFileSize_ = false;
    struct sigaction previousFileSize_ {};
};

}  // namespace orvanta::support
