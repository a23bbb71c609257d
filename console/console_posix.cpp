// SPDX-License-Identifier: MIT
// The operator pause where no "pause" command exists: one key, no Enter, no echo, and the terminal
// always put back the way it was, even when the operator aborts with Ctrl-C, suspends with Ctrl-Z or
// closes the terminal.
#include "console/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "console/output_check.h"

namespace {

// The signals that end, stop or continue the process while the terminal is in key mode.
constexpr int kHandledSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

// Shared with the signal handlers, hence plain statics. Both modes are filled in before any handler
// that uses them is installed.
struct termios cookedMode;
struct termios keyMode;
volatile std::sig_atomic_t handlingStop = 0;  // SIGTSTP is ours (the caller did not ignore it)

// Handlers only call async-signal-safe functions, and have no one to report a failure to.
void setMode(const struct termios &mode) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &mode); }

void setAction(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // While one handler runs, none of the others can: a stop and a continue never interleave.
    sigemptyset(&action.sa_mask);
    for (const int handled : kHandledSignals)
        sigaddset(&action.sa_mask, handled);
    (void)sigaction(sig, &action, nullptr);
}

// A signal that ends or stops the process is delivered with its default action once the terminal is
// back in cooked mode, so the shell sees the usual outcome.
extern "C" void onLeavingSignal(int sig)
{
    const int savedErrno = errno;
    setMode(cookedMode);
    setAction(sig, SIG_DFL);
    errno = savedErrno;
    (void)raise(sig);  // blocked while this handler runs; acts as soon as it returns
}

// Back from a stop (fg): key mode again, and the next Ctrl-Z handled like the first.
extern "C" void onContinue(int)
{
    const int savedErrno = errno;
    setMode(keyMode);
    if (handlingStop != 0)
        setAction(SIGTSTP, onLeavingSignal);
    errno = savedErrno;
}

// The handled signals held back for as long as this object lives, so that none of them acts while
// the terminal and the handlers change together; whatever arrived meanwhile acts afterwards.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : kHandledSignals)
            sigaddset(&held, sig);
        (void)sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { (void)sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t previous_{};
};

// The terminal set to deliver single key presses unechoed, with the pause's signal handlers, for as
// long as this object lives.
class KeyMode {
public:
    explicit KeyMode(const struct termios &cooked)
    {
        cookedMode = cooked;
        keyMode = cooked;
        keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keyMode.c_cc[VMIN] = 1;
        keyMode.c_cc[VTIME] = 0;

        const SignalsHeld held;
        for (int k = 0; k < kCount; ++k) {
            (void)sigaction(kHandledSignals[k], nullptr, &previous_[k]);
            // A signal the caller ignores (nohup, a background job) stays ignored.
            const bool ours = previous_[k].sa_handler != SIG_IGN;
            if (ours)
                setAction(kHandledSignals[k], kHandledSignals[k] == SIGCONT ? onContinue : onLeavingSignal);
            if (kHandledSignals[k] == SIGTSTP)
                handlingStop = ours ? 1 : 0;
        }
        // Keys typed before the prompt appears must not answer it: the operator confirms what is shown.
        (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &keyMode);
    }
    ~KeyMode()
    {
        const SignalsHeld held;
        // One key can send several bytes (arrows, function keys); the rest must not answer the next pause.
        (void)tcflush(STDIN_FILENO, TCIFLUSH);
        setMode(cookedMode);
        for (int k = 0; k < kCount; ++k)
            (void)sigaction(kHandledSignals[k], &previous_[k], nullptr);
        handlingStop = 0;
    }
    KeyMode(const KeyMode &) = delete;
    KeyMode &operator=(const KeyMode &) = delete;

private:
    static constexpr int kCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
    struct sigaction previous_[kCount] {};
};

// One byte of input: 1 for a key, 0 at end of input, -1 when it cannot be read.
ssize_t readOneByte()
{
    char byte = 0;
    ssize_t got;
    while ((got = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
    }
    return got;
}

// The terminal is gone and the operator with it: end as the hang-up itself would have ended us, even
// if its signal has not arrived yet (or never will), and never go on to the instrument.
[[noreturn]] void endAsHangUp()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGHUP, &action, nullptr);
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    (void)sigprocmask(SIG_UNBLOCK, &hangUp, nullptr);
    (void)raise(SIGHUP);  // SIGHUP's default action ends the process here
    // Never reached, but the run must not go on to the instrument even if it were.
    // cppcheck-suppress unreachableCode
    std::abort();
}

bool isClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

bool ConsoleReady()
{
    // The lowest free descriptor is the one open() returns: with stdout also closed, the null device
    // would land there, so it is moved to the number it stands in for.
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (!isClosed(fd))
            continue;
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            (void)dup2(opened, fd);
            (void)close(opened);
        }
    }
    if (isClosed(STDOUT_FILENO)) {
        (void)std::fputs("picoamp: standard output is closed: the reading could not be shown\n", stderr);
        return false;
    }
    console::checkStandardOutputAtExit();
    return true;
}

void OperatorPause()
{
    // A console that cannot be written leaves no one to tell here; the check at exit reports it.
    (void)std::fflush(stdout);
    struct termios cooked {};
    const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &cooked) == 0;
    bool operatorGone = false;
    {
        std::optional<KeyMode> keys;
        if (terminal)
            keys.emplace(cooked);
        (void)std::fputs(kPausePrompt, stdout);
        (void)std::fflush(stdout);
        // Key mode never reports end of input: nothing to read there means the terminal hung up. Other
        // input that ends confirms, since nobody is left to confirm and waiting would hang the run.
        operatorGone = readOneByte() <= 0 && terminal;
    }
    if (operatorGone)
        endAsHangUp();
    (void)std::fputs("\n", stdout);
    (void)std::fflush(stdout);
}

void Sleep(unsigned long milliseconds)
{
    struct timespec left {};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
