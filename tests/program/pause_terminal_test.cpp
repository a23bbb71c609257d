// The operator pauses as an operator meets them: picoamp on a real terminal (a pty), one key press
// without Enter at each pause, nothing echoed, and the terminal left as it was found.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "support/process.h"
#include "test_paths.h"

namespace {

const std::string kPrompt = "Press any key to continue . . . ";

class Terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::string> entries =
            testing_support::childEnvironment({{"LD_LIBRARY_PATH", paths::simDriverDir}});
        std::vector<std::string> args = {paths::picoamp};
        const std::vector<char *> envp = testing_support::execArray(entries);
        const std::vector<char *> argv = testing_support::execArray(args);

        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid_, 0) << "forkpty";
        if (pid_ == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    void TearDown() override
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    // Reads what the program shows until the screen ends with text; false after ten seconds or at
    // the program's end. The limit only keeps a broken build from hanging the suite.
    bool showsAtEnd(const std::string &text)
    {
        while (!endsWith(screen_, text))
            if (!readSome(10000))
                return false;
        return true;
    }

    // True when the program shows nothing more for this long: it is waiting for the operator.
    bool quietFor(int milliseconds)
    {
        pollfd fd{master_, POLLIN, 0};
        return poll(&fd, 1, milliseconds) == 0;
    }

    void press(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    void readToEnd()
    {
        while (readSome(10000)) {
        }
    }

    // The wait status once the program has ended; a program still running after ten seconds is
    // killed, so a hang shows as a failure rather than a stuck suite.
    int waitForExit()
    {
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

    // Everything shown since the last call.
    std::string takeScreen() { return std::exchange(screen_, {}); }

private:
    static bool endsWith(const std::string &s, const std::string &tail)
    {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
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
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string screen_;
};

TEST_F(Terminal, EachPauseTakesOneKeyWithoutEnterOrEcho)
{
    ASSERT_TRUE(showsAtEnd(kPrompt)) << takeScreen();
    EXPECT_EQ(takeScreen(), "Probiha nulovani pikoampermetru\r\n" + kPrompt);
    EXPECT_TRUE(terminalWaitsForOneKey());

    press("x");
    // The voltage echo is on screen while the second pause waits, on the same line as its prompt.
    ASSERT_TRUE(showsAtEnd(kPrompt)) << takeScreen();
    EXPECT_EQ(takeScreen(), "\r\nVchar je V0.300X" + kPrompt);

    press("y");
    readToEnd();
    EXPECT_EQ(takeScreen(), "\r\nReturned string:  NDCA+3.00000E-10\r\r\n\r\nIchar je +3.00000E-10\r\n");
    const int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(terminalIsCooked());
}

TEST_F(Terminal, KeyThatSendsSeveralBytesAnswersOnlyOnePause)
{
    ASSERT_TRUE(showsAtEnd(kPrompt)) << takeScreen();
    takeScreen();
    press("\x1b[A");  // the up arrow
    ASSERT_TRUE(showsAtEnd(kPrompt)) << takeScreen();
    EXPECT_TRUE(quietFor(300)) << "the second pause did not wait: " << takeScreen();
    press("y");
    readToEnd();
    const int status = waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Terminal, CtrlCAtPauseEndsRunAndRestoresTerminal)
{
    ASSERT_TRUE(showsAtEnd(kPrompt)) << takeScreen();
    ASSERT_TRUE(terminalWaitsForOneKey());
    press("\x03");
    readToEnd();
    const int status = waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(terminalIsCooked());
}

}  // namespace
