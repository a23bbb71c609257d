// SPDX-License-Identifier: MIT
// The operator pause where no "pause" command exists: one key, no Enter, no echo, and the terminal
// always put back the way it was, even when the operator aborts with Ctrl-C, suspends with Ctrl-Z,
// closes the terminal or the process is ended by any signal that can be caught.
#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "console/output_check.h"

namespace {

// Whether a signal's default action ends the process (with or without a core dump): each of them,
// if it came while the terminal is in key mode, would leave the terminal without echo or line
// editing for whatever runs in it next. SIGKILL cannot be caught and is not among them.
bool endsProcess(int sig)
{
    switch (sig) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGUSR1:
    case SIGSEGV:
    case SIGUSR2:
    case SIGPIPE:
    case SIGALRM:
    case SIGTERM:
    case SIGXCPU:
    case SIGXFSZ:
    case SIGVTALRM:
    case SIGPROF:
    case SIGSYS:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
#ifdef SIGPOLL
    case SIGPOLL:  // also SIGIO here; where SIGIO stands alone (the BSDs) it is ignored by default
#endif
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGEMT
    case SIGEMT:
#endif
        return true;
    default: break;
    }
#ifdef SIGRTMIN
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return true;
#endif
    return false;
}

// The pause takes over, besides those, the stop from the terminal (Ctrl-Z) and the continue after it.
bool handledByPause(int sig) { return endsProcess(sig) || sig == SIGTSTP || sig == SIGCONT; }

// The highest signal number there is; the real-time signals are counted at run time on some systems.
#ifdef SIGRTMAX
int lastSignal() { return SIGRTMAX < NSIG ? SIGRTMAX : NSIG - 1; }
#else
int lastSignal() { return NSIG - 1; }
#endif

// Shared with the signal handlers, hence plain statics. Both modes and the set are filled in before
// any handler that uses them is installed.
struct termios cookedMode;
struct termios keyMode;
sigset_t handledSet;                          // every signal the pause may take over
volatile std::sig_atomic_t handlingStop = 0;  // SIGTSTP is ours (the caller left it at its default)

// Handlers only call async-signal-safe functions, and have no one to report a failure to.
void setMode(const struct termios &mode) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &mode); }

void setAction(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // While one handler runs, none of the others can: a stop and a continue never interleave.
    action.sa_mask = handledSet;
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
    SignalsHeld() { (void)sigprocmask(SIG_BLOCK, &handledSet, &previous_); }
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
        sigemptyset(&handledSet);
        for (int sig = 1; sig <= lastSignal(); ++sig)
            if (handledByPause(sig))
                (void)sigaddset(&handledSet, sig);  // refused for the numbers the C library keeps for itself

        const SignalsHeld held;
        for (int sig = 1; sig <= lastSignal(); ++sig) {
            if (sigismember(&handledSet, sig) != 1 || sigaction(sig, nullptr, &previous_[sig]) != 0)
                continue;
            // A signal the caller ignores (nohup, a background job) stays ignored, and one that a
            // handler of someone else's catches stays theirs: only the default action ends the run.
            const bool ours = (previous_[sig].sa_flags & SA_SIGINFO) == 0 && previous_[sig].sa_handler == SIG_DFL;
            if (ours) {
                setAction(sig, sig == SIGCONT ? onContinue : onLeavingSignal);
                taken_[sig] = true;
            }
            if (sig == SIGTSTP)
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
        for (int sig = 1; sig <= lastSignal(); ++sig)
            if (taken_[sig])
                (void)sigaction(sig, &previous_[sig], nullptr);
        handlingStop = 0;
    }
    KeyMode(const KeyMode &) = delete;
    KeyMode &operator=(const KeyMode &) = delete;

private:
    static constexpr int kSlots = NSIG;  // signal numbers run from 1 to below NSIG
    struct sigaction previous_[kSlots] {};
    bool taken_[kSlots] = {};
};

// What the pause's read of one byte brought.
struct Answer {
    enum Kind { key, endOfInput, failed } kind;
    int error;  // errno, when it failed
};

Answer readOneByte()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got > 0)
            return {Answer::key, 0};
        if (got == 0)
            return {Answer::endOfInput, 0};
        if (errno == EINTR)
            continue;
        // Input left non-blocking by whoever started us has simply nothing yet: wait for it.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return {Answer::failed, errno};
    }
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

// Whether two descriptors write to one and the same file, terminal or pipe.
bool sameFile(int one, int other)
{
    struct stat a {};
    struct stat b {};
    return fstat(one, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The pause could not hear the operator: say why and end with the failure status, never going on to
// the instrument. Where the prompt is on a screen, or the reason goes where it went (nohup.out), the
// prompt's line is ended first, so that the reason does not run on from it.
[[noreturn]] void endUnconfirmed(int error)
{
    if (isatty(STDOUT_FILENO) != 0 || sameFile(STDOUT_FILENO, STDERR_FILENO))
        (void)std::fputs("\n", stdout);
    (void)std::fflush(stdout);
    (void)std::fprintf(stderr, "picoamp: standard input could not be read at the pause: %s\n", std::strerror(error));
    std::exit(1);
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
    Answer answer{};
    {
        std::optional<KeyMode> keys;
        if (terminal)
            keys.emplace(cooked);
        (void)std::fputs(kPausePrompt, stdout);
        (void)std::fflush(stdout);
        answer = readOneByte();
    }
    // Input that ends, from a file or a pipe, confirms: the script that started us has said all it
    // had to say, and waiting would hang the run. Key mode never reports end of input, and a terminal
    // that hung up reads as nothing or as an I/O error (as does one this process may no longer read,
    // in a process group its shell has left): the operator is gone.
    if (terminal && (answer.kind == Answer::endOfInput || (answer.kind == Answer::failed && answer.error == EIO)))
        endAsHangUp();
    // Any other failed read is no key press either (nohup's unreadable input, a folder as input):
    // nobody confirmed, so the run goes no further.
    if (answer.kind == Answer::failed)
        endUnconfirmed(answer.error);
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
