// Test main of the desktop application's tests: starts a private X server (Xvfb) for the
// run, then one QApplication on it. Listing the tests needs neither.
#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

class PrivateXServer
{
public:
    ~PrivateXServer()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // True once the server accepts clients; DISPLAY then names it.
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            // The server reports every display number it finds taken; keep that quiet.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0)
                dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

private:
    pid_t pid = -1;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Qt wants a private runtime folder; keep it out of the user's one.
    char runtime[] = "/tmp/ztvo-test-runtime-XXXXXX";
    if (!std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime))
        setenv("XDG_RUNTIME_DIR", runtime, 1);

    PrivateXServer server;
    if (server.start())
    {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    else
    {
        std::fprintf(stderr, "tests: Xvfb did not start, using the offscreen platform\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    const char* used = std::getenv("XDG_RUNTIME_DIR");
    if (used && std::strcmp(used, runtime) == 0)
        rmdir(runtime);
    return result;
}
