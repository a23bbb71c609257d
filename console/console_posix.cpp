// The operator pause where no "pause" command exists: one key, no Enter, no echo, and the terminal
// always put back the way it was, even when the operator aborts with Ctrl-C or suspends with Ctrl-Z.
#include "console/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

constexpr const char kPrompt[] = "Press any key to continue . . . ";

// Shared with the signal handlers, hence plain statics.
struct termios cookedMode;
struct termios keyMode;

void putBack() { tcsetattr(STDIN_FILENO, TCSANOW, &cookedMode); }

// A signal that ends or stops the process is delivered with its default action once the terminal is
// back in cooked mode, so the shell sees the usual outcome.
// A handler has no one to report a failure to, so results are deliberately dropped.
extern "C" void onLeavingSignal(int sig)
{
    const int savedErrno = errno;
    putBack();
    (void)signal(sig, SIG_DFL);
    errno = savedErrno;
    (void)raise(sig);  // blocked while this handler runs; acts as soon as it returns
}

extern "C" void onContinue(int)
{
    const int savedErrno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
    (void)signal(SIGTSTP, onLeavingSignal);
    errno = savedErrno;
}

constexpr int kHandledSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

// Installs the handlers for the pause and puts the previous ones back when the pause ends.
class PauseSignals {
public:
    PauseSignals()
    {
        for (int k = 0; k < kCount; ++k) {
            sigaction(kHandledSignals[k], nullptr, &previous_[k]);
            // A signal the caller ignores (nohup, a background job) stays ignored.
            if (previous_[k].sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = kHandledSignals[k] == SIGCONT ? onContinue : onLeavingSignal;
            sigemptyset(&action.sa_mask);
            sigaction(kHandledSignals[k], &action, nullptr);
        }
    }
    ~PauseSignals()
    {
        for (int k = 0; k < kCount; ++k)
            sigaction(kHandledSignals[k], &previous_[k], nullptr);
    }
    PauseSignals(const PauseSignals &) = delete;
    PauseSignals &operator=(const PauseSignals &) = delete;

private:
    static constexpr int kCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
    struct sigaction previous_[kCount] {};
};

// Reads one byte; end of input or a closed input counts as the operator's confirmation, since
// nobody is left to confirm and waiting would hang the run forever.
void readOneByte()
{
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
}

// The terminal set to deliver single key presses unechoed, for as long as this object lives.
class KeyMode {
public:
    KeyMode()
    {
        keyMode = cookedMode;
        keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keyMode.c_cc[VMIN] = 1;
        keyMode.c_cc[VTIME] = 0;
        // Keys typed before the prompt appears must not answer it: the operator confirms what is shown.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &keyMode);
    }
    ~KeyMode()
    {
        // One key can send several bytes (arrows, function keys); the rest must not answer the next pause.
        tcflush(STDIN_FILENO, TCIFLUSH);
        putBack();
    }
    KeyMode(const KeyMode &) = delete;
    KeyMode &operator=(const KeyMode &) = delete;

private:
    PauseSignals signals_;  // installed before the terminal changes, removed after it is back
};

// Shows text at once. A console that cannot be written leaves no one to tell, so the run goes on.
void show(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

}  // namespace

void OperatorPause()
{
    show("");
    {
        const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &cookedMode) == 0;
        std::optional<KeyMode> keys;
        if (terminal)
            keys.emplace();
        show(kPrompt);
        readOneByte();
    }
    show("\n");
}

void Sleep(unsigned long milliseconds)
{
    struct timespec left {};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
