// SPDX-License-Identifier: MIT
// The operator pauses as an operator meets them: picoamp on a real terminal (a pty), one key press
// without Enter at each pause, nothing echoed, and the terminal left as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

const std::string kPrompt = kPausePrompt;

// A run on a terminal of its own: the program either owns the terminal's session (as when its window
// is closed, the kernel tells it first), or runs as the foreground job of a small job-control shell
// that owns the session (as in a terminal window with a shell), which reports the job's stops and end
// and continues it on request, as `fg` does.
using Env = std::map<std::string, std::string>;

enum class Mode { ownsSession, underShell };

// What the program gets as standard input, its output staying on the terminal: the terminal; the
// null device opened for writing only, as nohup leaves a terminal's input; the root folder, whose
// every read fails; the terminal left non-blocking by whoever started the program.
enum class Input { terminal, unreadable, folder, nonBlockingTerminal };

class Session {
public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // ignored: signals the program starts with ignored, as a caller may leave them (under the shell only).
    void start(Mode mode = Mode::ownsSession, Env env = {}, std::vector<int> ignored = {},
               Input input = Input::terminal)
    {
        transcript_ = std::string(paths::scratch) + "/pty-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(++runs_) +
                      ".transcript";
        std::remove(transcript_.c_str());
        env["LD_LIBRARY_PATH"] = paths::simDriverDir;
        env["GPIB_SIM_TRANSCRIPT"] = transcript_;
        env.emplace("GPIB_SIM_REAL_TIME", "0");  // unless a test needs time to pass
        std::vector<std::string> entries = testing_support::childEnvironment(env);
        std::vector<std::string> args = {paths::picoamp};
        const std::vector<char *> envp = testing_support::execArray(entries);
        const std::vector<char *> argv = testing_support::execArray(args);
        int events[2], orders[2];
        ASSERT_EQ(pipe(events), 0);
        ASSERT_EQ(pipe(orders), 0);

        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid_, 0) << "forkpty";
        if (pid_ == 0) {
            close(events[0]);
            close(orders[1]);
            // The signals that dump core do so here too: no core files in the build tree.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (mode == Mode::ownsSession) {
                setInput(input);
                execve(argv[0], argv.data(), envp.data());
            } else {
                shell(argv, envp, events[1], orders[0], ignored, input);
            }
            _exit(127);
        }
        close(events[1]);
        close(orders[0]);
        events_ = events[0];
        orders_ = orders[1];
        underShell_ = mode == Mode::underShell;
    }

    ~Session()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {master_, events_, orders_})
            if (fd >= 0)
                close(fd);
    }

    // Reads what the program shows until the screen ends with text; false when nothing more comes for
    // that long (ten seconds unless asked) or at the program's end. The limit only keeps a broken
    // build from hanging the suite.
    bool showsAtEnd(const std::string &text, int milliseconds = 10000)
    {
        while (!endsWith(screen_, text))
            if (!readSome(milliseconds))
                return false;
        return true;
    }

    // True when the program shows nothing more for this long: it is waiting for the operator.
    bool quietFor(int milliseconds)
    {
        pollfd fd{master_, POLLIN, 0};
        return poll(&fd, 1, milliseconds) == 0;
    }

    void press(const std::string &keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void readToEnd()
    {
        while (readSome(10000)) {
        }
    }

    // The terminal window closes: its side of the pty goes away.
    void hangUp()
    {
        close(master_);
        master_ = -1;
    }

    // The program's wait status once it has ended; a program still running after ten seconds is
    // killed, so a hang shows as a failure rather than a stuck suite.
    int waitForExit()
    {
        if (underShell_) {
            const auto event = nextEvent();
            reaped_ = true;
            waitpid(pid_, nullptr, 0);
            return event && event->first == 'E' ? event->second : -1;
        }
        int status = 0;
        for (int tries = 0; tries < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++tries)
            usleep(10000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        reaped_ = true;
        return status;
    }

    // Under the shell: true once the job has stopped (Ctrl-Z), within that many milliseconds.
    bool jobStopped(int milliseconds = 10000)
    {
        const auto event = nextEvent(milliseconds);
        return event && event->first == 'S';
    }

    // The signal to the terminal's foreground process group, as the terminal itself sends them.
    void signalForeground(int sig) { kill(-tcgetpgrp(master_), sig); }

    // Under the shell: the job back in the foreground and continued, as `fg` does it.
    void foreground() { ASSERT_EQ(write(orders_, "c", 1), 1); }

    void signalProgram(int sig) { kill(pid_, sig); }

    bool terminalWaitsForOneKey() const
    {
        termios mode{};
        return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
    }

    bool terminalIsCooked() const
    {
        termios mode{};
        return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }

    // Key mode is set by the program when it continues; give it a moment.
    bool becomesKeyMode()
    {
        for (int tries = 0; tries < 500; ++tries, usleep(10000))
            if (terminalWaitsForOneKey())
                return true;
        return false;
    }

    // Everything shown since the last call.
    std::string takeScreen() { return std::exchange(screen_, {}); }

    // The GPIB calls the run made, as the bus wrote them down.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(testing_support::readFile(transcript_));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != ' ')
                lines.push_back(line.substr(0, line.find(" |")));
        return lines;
    }

private:
    static bool endsWith(const std::string &s, const std::string &tail)
    {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    static void setInput(Input input)
    {
        switch (input) {
        case Input::terminal: break;
        case Input::unreadable: dup2(open("/dev/null", O_WRONLY | O_CLOEXEC), STDIN_FILENO); break;
        case Input::folder: dup2(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), STDIN_FILENO); break;
        case Input::nonBlockingTerminal: fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK); break;
        }
    }

    // The job-control shell, in the child that owns the pty's session: the program runs in a process
    // group of its own in the foreground. Events go to the test as a letter and a wait status.
    [[noreturn]] static void shell(const std::vector<char *> &argv, const std::vector<char *> &envp, int events,
                                   int orders, const std::vector<int> &ignored, Input input)
    {
        std::signal(SIGHUP, SIG_IGN);  // the shell outlives the terminal, to report how the job ended
        std::signal(SIGTTOU, SIG_IGN);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            tcsetpgrp(STDIN_FILENO, getpid());
            std::signal(SIGHUP, SIG_DFL);
            std::signal(SIGTTOU, SIG_DFL);
            for (const int sig : ignored)
                std::signal(sig, SIG_IGN);
            setInput(input);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(STDIN_FILENO, job);
        for (;;) {
            int status = 0;
            if (waitpid(job, &status, WUNTRACED) != job)
                continue;
            const char kind = WIFSTOPPED(status) ? 'S' : 'E';
            char record[1 + sizeof status];
            record[0] = kind;
            std::memcpy(record + 1, &status, sizeof status);
            (void)!write(events, record, sizeof record);
            if (kind == 'E')
                _exit(0);
            char order = 0;
            if (read(orders, &order, 1) != 1)
                _exit(1);
            tcsetpgrp(STDIN_FILENO, job);
            kill(-job, SIGCONT);
        }
    }

    std::optional<std::pair<char, int>> nextEvent(int milliseconds = 10000)
    {
        pollfd fd{events_, POLLIN, 0};
        char record[1 + sizeof(int)];
        if (poll(&fd, 1, milliseconds) <= 0 ||
            read(events_, record, sizeof record) != static_cast<ssize_t>(sizeof record))
            return std::nullopt;
        int status = 0;
        std::memcpy(&status, record + 1, sizeof status);
        return std::make_pair(record[0], status);
    }

    bool readSome(int milliseconds)
    {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, milliseconds) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return false;  // EIO once the program has closed the terminal
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    int events_ = -1;
    int orders_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool underShell_ = false;
    std::string screen_;
    std::string transcript_;
    static inline int runs_ = 0;
};

// The calls of a complete run, in order, and how many of them come before each pause.
const std::vector<std::string> kCalls = {"ibdev(0, 22, 0, 13, 1, 0) -> 16",
                                         "ibclr(16)",
                                         "ibwrt(16, \"R0X\", 3)",
                                         "ibwrt(16, \"C2X\", 3)",
                                         "ibwrt(16, \"C0X\", 3)",
                                         "ibwrt(16, \"O1X\", 3)",
                                         "ibwrt(16, \"V0.300X\", 7)",
                                         "ibrd(16, 100) -> \"NDCA+3.00000E-10\\r\\n\"",
                                         "ibonl(16, 0)"};
std::vector<std::string> callsBeforePause(int pause) { return {kCalls.begin(), kCalls.begin() + (pause == 1 ? 6 : 7)}; }

TEST(Terminal, EachPauseTakesOneKeyWithoutEnterOrEcho)
{
    Session t;
    t.start();
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    EXPECT_EQ(t.takeScreen(), "Probiha nulovani pikoampermetru\r\n" + kPrompt);
    EXPECT_TRUE(t.terminalWaitsForOneKey());

    t.press("x");
    // The voltage echo is on screen while the second pause waits, on the same line as its prompt.
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    EXPECT_EQ(t.takeScreen(), "\r\nVchar je V0.300X" + kPrompt);

    t.press("y");
    t.readToEnd();
    EXPECT_EQ(t.takeScreen(), "\r\nReturned string:  NDCA+3.00000E-10\r\r\n\r\nIchar je +3.00000E-10\r\n");
    const int status = t.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(t.terminalIsCooked());
}

TEST(Terminal, KeyThatSendsSeveralBytesAnswersOnlyOnePause)
{
    Session t;
    t.start();
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    t.takeScreen();
    t.press("\x1b[A");  // the up arrow
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    EXPECT_TRUE(t.quietFor(300)) << "the second pause did not wait: " << t.takeScreen();
    t.press("y");
    t.readToEnd();
    const int status = t.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Terminal, CtrlCAtPauseEndsRunAndRestoresTerminal)
{
    Session t;
    t.start();
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    ASSERT_TRUE(t.terminalWaitsForOneKey());
    t.press("\x03");
    t.readToEnd();
    const int status = t.waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(t.terminalIsCooked());
}

// The operator closes the terminal window at a pause. Under a shell the program may see the hang-up
// as a read with nothing in it before any signal arrives; either way nobody is left to confirm, so
// the run ends there as a hang-up ends it and makes no further GPIB call.
TEST(Terminal, ClosedTerminalAtEachPauseEndsTheRunThere)
{
    for (const Mode mode : {Mode::underShell, Mode::ownsSession}) {
        for (const int pause : {1, 2}) {
            SCOPED_TRACE((mode == Mode::underShell ? "under a shell, pause " : "owning the session, pause ") +
                         std::to_string(pause));
            Session t;
            t.start(mode);
            for (int k = 1; k <= pause; ++k) {
                ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
                t.takeScreen();
                if (k < pause)
                    t.press("x");
            }
            t.hangUp();
            const int status = t.waitForExit();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
            EXPECT_EQ(t.calls(), callsBeforePause(pause));
        }
    }
}

// Every signal whose default action ends the process, as signal(7) lists them (SIGKILL cannot be
// caught, and no program can restore anything after it).
const std::vector<int> kEndingSignals = {SIGHUP,    SIGINT,   SIGQUIT,      SIGILL,       SIGTRAP, SIGABRT, SIGBUS,
                                         SIGFPE,    SIGUSR1,  SIGSEGV,      SIGUSR2,      SIGPIPE, SIGALRM, SIGTERM,
                                         SIGSTKFLT, SIGXCPU,  SIGXFSZ,      SIGVTALRM,    SIGPROF, SIGIO,   SIGPWR,
                                         SIGSYS,    SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX};

// A sanitizer build catches the crash signals itself, to report them; a signal someone else handles
// is theirs, and the program leaves it alone. Here they reach the program as in a release build.
const Env kCrashesLeftToTheProgram = {{"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"}};

// A signal that ends the process at a pause leaves the terminal as it was and no call after it, and
// the process still ends by that signal, so that whoever started it sees why.
TEST(Terminal, EndingSignalAtEachPauseRestoresTerminalAndStopsTheRun)
{
    for (const int sig : kEndingSignals) {
        for (const int pause : {1, 2}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " at pause " + std::to_string(pause));
            Session t;
            t.start(Mode::ownsSession, kCrashesLeftToTheProgram);
            for (int k = 1; k <= pause; ++k) {
                ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
                t.takeScreen();
                if (k < pause)
                    t.press("x");
            }
            ASSERT_TRUE(t.terminalWaitsForOneKey());
            t.signalProgram(sig);
            const int status = t.waitForExit();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_TRUE(t.terminalIsCooked());
            EXPECT_EQ(t.calls(), callsBeforePause(pause));
        }
    }
}

// The same from a shell's point of view, with `kill -USR1` or `kill -ALRM` at the job: the shell gets
// its terminal back with echo and line editing.
TEST(Terminal, SignalToTheJobUnderAShellRestoresTerminal)
{
    for (const int sig : {SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        Session t;
        t.start(Mode::underShell);
        ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
        ASSERT_TRUE(t.terminalWaitsForOneKey());
        t.signalForeground(sig);
        const int status = t.waitForExit();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(t.terminalIsCooked());
        EXPECT_EQ(t.calls(), callsBeforePause(1));
    }
}

// Standard input that cannot be read, the screen still the operator's (`nohup picoamp` leaves it so;
// `picoamp < /` too): no read confirms a pause. The run ends at the first one with the reason on a
// line of its own, exit status 1, and no call after it.
TEST(Terminal, UnreadableInputEndsTheRunAtThePause)
{
    const std::pair<Input, std::string> inputs[] = {{Input::unreadable, "Bad file descriptor"},
                                                    {Input::folder, "Is a directory"}};
    for (const auto &[input, reason] : inputs) {
        SCOPED_TRACE(reason);
        Session t;
        t.start(Mode::ownsSession, {}, {}, input);
        t.readToEnd();
        EXPECT_EQ(t.takeScreen(), "Probiha nulovani pikoampermetru\r\n" + kPrompt +
                                      "\r\npicoamp: standard input could not be read at the pause: " + reason + "\r\n");
        const int status = t.waitForExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(t.calls(), callsBeforePause(1));
        EXPECT_TRUE(t.terminalIsCooked());
    }
}

// A terminal left non-blocking has nothing to read until the key comes: that is no hang-up, and the
// pause waits for the key as on any terminal.
TEST(Terminal, NonBlockingTerminalStillWaitsForTheKey)
{
    Session t;
    t.start(Mode::ownsSession, {}, {}, Input::nonBlockingTerminal);
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    t.takeScreen();
    EXPECT_TRUE(t.quietFor(300)) << "the pause did not wait: " << t.takeScreen();
    t.press("x");
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    t.press("y");
    t.readToEnd();
    const int status = t.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(t.calls(), kCalls);
}

// Ctrl-Z at a pause: the shell gets its terminal back cooked while the job is stopped; `fg` brings
// the pause back in key mode, and the run then completes as usual.
TEST(Terminal, CtrlZThenFgSuspendsAndResumesThePause)
{
    Session t;
    t.start(Mode::underShell);
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    ASSERT_TRUE(t.terminalWaitsForOneKey());
    t.press("\x1a");
    ASSERT_TRUE(t.jobStopped());
    EXPECT_TRUE(t.terminalIsCooked());

    t.foreground();
    EXPECT_TRUE(t.becomesKeyMode());
    t.takeScreen();
    t.press("x");
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    // A second suspension is handled like the first.
    t.press("\x1a");
    ASSERT_TRUE(t.jobStopped());
    EXPECT_TRUE(t.terminalIsCooked());
    t.foreground();
    EXPECT_TRUE(t.becomesKeyMode());
    t.press("y");
    const int status = t.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(t.terminalIsCooked());
    EXPECT_EQ(t.calls(), kCalls);
}

// The voltage echo is on the screen while its write is still waiting for the instrument, not only
// after the write has timed out ten seconds later.
TEST(Terminal, VoltageEchoIsShownBeforeItsWriteEnds)
{
    Session t;
    t.start(Mode::ownsSession, {{"GPIB_SIM_REAL_TIME", "1"}, {"GPIB_SIM_FAIL", "ibwrt#5=6/4100"}});
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    t.takeScreen();
    t.press("x");
    EXPECT_TRUE(t.showsAtEnd("Vchar je V0.300X", 3000)) << t.takeScreen();
}

// A caller that ignores Ctrl-Z (a job that must not be suspended) keeps it ignored, even after the
// process was continued during a pause.
TEST(Terminal, IgnoredCtrlZStaysIgnoredAfterAContinue)
{
    Session t;
    t.start(Mode::underShell, {}, {SIGTSTP});
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    t.takeScreen();
    t.signalForeground(SIGCONT);
    usleep(100000);
    t.press("\x1a");
    EXPECT_FALSE(t.jobStopped(300)) << "Ctrl-Z stopped a program that ignores it";
    t.press("x");
    ASSERT_TRUE(t.showsAtEnd(kPrompt)) << t.takeScreen();
    t.press("y");
    const int status = t.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
