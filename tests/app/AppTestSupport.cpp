/*
 * Starts child processes for tests and reads what they leave behind: a private Xvfb display,
 * one-shot commands with captured stdout, and long-running programs with their own environment and
 * output file. Every child is started by spawnChild, which ties its life to this process, and is
 * reaped either by waitForChild or by a blocking waitpid after SIGKILL. XvfbServer sets DISPLAY
 * while it lives; runCommand keeps this environment and RunningProgram copies it, so children
 * started in that time use that display. readFile, loggedMessages and waitUntil then let a test
 * inspect log files and wait on conditions with a deadline.
 */
#include "AppTestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sys/prctl.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so that spawnChild can swap the environment of a child and RunningProgram can copy this
// process's environment.
extern char** environ;

namespace IxaAppTest
{
namespace
{
using Clock = std::chrono::steady_clock;

// The pointers point into the strings of args, so they are valid only while args lives; the
// closing null is the end marker that exec needs.
std::vector<char*> argumentPointers(const std::vector<std::string>& args)
{
    std::vector<char*> pointers;

    for (const auto& arg : args)
        pointers.push_back(const_cast<char*>(arg.c_str()));

    pointers.push_back(nullptr);
    return pointers;
}

// Waits for the child without blocking past the deadline; true when it ended.
bool waitForChild(pid_t pid, int timeoutMs, int& status)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    for (;;)
    {
        // WNOHANG returns 0 at once while the child still runs, so the loop polls instead of
        // blocking.
        const pid_t result = waitpid(pid, &status, WNOHANG);

        if (result == pid)
            return true;

        // An error, such as a pid that was already reaped, ends the wait as false, the same as a
        // time-out.
        if (result < 0 || Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Gives -1 when the child did not exit normally, for example when a signal killed it.
int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a program that is killed with this process, also when a test runner kills the
// test: no X server or program under test outlives its test. `outputFd` >= 0 becomes its
// stdout (and stderr too when `withStderr`); `envp` null keeps this process's environment.
pid_t spawnChild(const std::vector<std::string>& args, char* const* envp, int outputFd, bool withStderr)
{
    auto argv = argumentPointers(args);
    // Taken before fork so that the child can tell whether its parent has already gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();

    // The parent receives the child's pid, or -1 when fork failed, which callers check as pid < 0.
    if (pid != 0)
        return pid;

    prctl(PR_SET_PDEATHSIG, SIGKILL);

    // If the parent died before prctl took effect, the death signal would never come, so the child
    // quits at once.
    if (getppid() != parent)
        _exit(127);

    if (outputFd >= 0)
    {
        dup2(outputFd, STDOUT_FILENO);

        if (withStderr)
            dup2(outputFd, STDERR_FILENO);
    }

    if (envp != nullptr)
        environ = const_cast<char**>(envp);

    execvp(argv[0], argv.data());
    // Reached only when exec fails; exitCodeOf then reports 127.
    _exit(127);
}
} // namespace

XvfbServer::XvfbServer()
{
    int fds[2];

    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // Only the write end goes to Xvfb, which writes its display number there.
    fcntl(fds[1], F_SETFD, 0);

    // With -displayfd, Xvfb picks a free display itself and writes its number, ended by a newline,
    // to the given descriptor.
    const std::vector<std::string> args { "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                          "1024x768x24", "-nolisten", "tcp", "-noreset" };
    pid = spawnChild(args, nullptr, -1, false);
    // The parent's copy of the write end is closed, so the read end reports end of file if Xvfb
    // exits without writing.
    close(fds[1]);

    if (pid < 0)
    {
        close(fds[0]);
        throw std::runtime_error("Xvfb could not be started");
    }

    std::string number;
    pollfd readable { fds[0], POLLIN, 0 };

    // Each character may take up to 10 s; reading stops at the newline, at end of file, on an
    // error or when the wait runs out.
    while (poll(&readable, 1, 10000) > 0)
    {
        char c = 0;

        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;

        number += c;
    }

    close(fds[0]);

    // With no number the server is of no use: it is killed and reaped before the error is thrown.
    if (number.empty())
    {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        throw std::runtime_error("Xvfb did not report its display");
    }

    displayName = ":" + number;
    // Later children inherit this display through the environment.
    setenv("DISPLAY", displayName.c_str(), 1);
}

// SIGTERM is sent first, then up to 5 s are allowed for the server to exit before SIGKILL.
XvfbServer::~XvfbServer()
{
    unsetenv("DISPLAY");
    kill(pid, SIGTERM);
    int status = 0;

    if (! waitForChild(pid, 5000, status))
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Only stdout is captured; stderr stays this process's own. One deadline covers both the reading
// and the wait for exit, and a child still running at the deadline is killed while exitCode keeps
// its initial value.
CommandResult runCommand(const std::vector<std::string>& args, int timeoutMs)
{
    int fds[2];

    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    const pid_t pid = spawnChild(args, nullptr, fds[1], false);
    close(fds[1]);

    CommandResult result;

    if (pid < 0)
    {
        close(fds[0]);
        return result;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd readable { fds[0], POLLIN, 0 };

    for (;;)
    {
        // The time left is worked out again on each pass, so many small reads cannot stretch the
        // total time beyond timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();

        if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0)
            break;

        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));

        if (n <= 0)
            break;

        result.output.append(buffer, static_cast<size_t>(n));
    }

    close(fds[0]);
    int status = 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();

    // Whatever time the reading left over is used for the exit; when none is left, this is a
    // single check.
    if (waitForChild(pid, static_cast<int>(std::max<long long>(left, 0)), status))
    {
        result.exitCode = exitCodeOf(status);
    }
    else
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }

    return result;
}

// The child gets this process's environment with the given entries laid over it, and writes both
// stdout and stderr to outputFile.
RunningProgram::RunningProgram(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& environment, const std::string& outputFile)
{
    std::map<std::string, std::string> merged;

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        const auto equals = text.find('=');

        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }

    // A given entry replaces an inherited variable of the same name.
    for (const auto& [name, value] : environment)
        merged[name] = value;

    std::vector<std::string> entries;

    for (const auto& [name, value] : merged)
        entries.push_back(name + "=" + value);

    // The file is truncated, so it holds only this run's output.
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto envp = argumentPointers(entries);
    pid = spawnChild(args, envp.data(), output, true);
    close(output);

    if (pid < 0)
        throw std::runtime_error("could not start " + args.front());
}

// A child that was never seen to end is killed and reaped, so none outlives its object.
RunningProgram::~RunningProgram()
{
    if (! ended)
    {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// Reaps the child without blocking and records its exit code the first time it is seen to have
// ended.
bool RunningProgram::isRunning()
{
    int status = 0;

    if (! ended && waitpid(pid, &status, WNOHANG) == pid)
    {
        ended = true;
        exitCode = exitCodeOf(status);
    }

    return ! ended;
}

// Returns -1 while the child still runs after timeoutMs; a child killed by a signal also gives -1.
int RunningProgram::waitForExit(int timeoutMs)
{
    int status = 0;

    if (! ended && waitForChild(pid, timeoutMs, status))
    {
        ended = true;
        exitCode = exitCodeOf(status);
    }

    return ended ? exitCode : -1;
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> loggedMessages(const std::string& logText)
{
    // A message may hold line feeds of its own; the logger ends each line with CR LF. The
    // regex finds only the time: repeated over a long message (a whole report), std::regex
    // recurses once a character and overflows the stack.
    static const std::regex time("[0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2} ");
    std::vector<std::string> messages;

    // Each piece runs up to the next CR; the text after the last CR is not visited, and each later
    // piece starts with the LF of the previous line end.
    for (auto begin = logText.begin(), end = std::find(begin, logText.end(), '\r'); end != logText.end();
         begin = end + 1, end = std::find(begin, logText.end(), '\r'))
    {
        std::smatch match;

        // Header lines drop out: in "Log started:" the seconds are followed by am or pm rather
        // than a space, so the time pattern does not match. A message is taken from just after the
        // time and its space up to the CR.
        if (std::regex_search(begin, end, match, time))
            messages.emplace_back(match[0].second, end);
    }

    return messages;
}

// Puts HOME and every XDG folder under the given folder, so the program under test reads and
// writes only there.
std::map<std::string, std::string> homeEnvironment(const std::string& home)
{
    return {
        { "HOME", home },
        { "XDG_CONFIG_HOME", home + "/.config" },
        { "XDG_DATA_HOME", home + "/.local/share" },
        { "XDG_CACHE_HOME", home + "/.cache" },
        { "XDG_CONFIG_DIRS", home + "/xdg" },
    };
}

// Checks every 20 ms until the condition holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    while (! condition())
    {
        // The condition is checked once more at the deadline, so a change during the last sleep
        // still counts.
        if (Clock::now() >= deadline)
            return condition();

        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    return true;
}

} // namespace IxaAppTest
