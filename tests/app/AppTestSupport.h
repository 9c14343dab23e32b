// Helpers of the program's tests: a private X server, and programs run from a test.
#pragma once

#include "TemporaryFolder.h"

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace IxaAppTest
{

// An Xvfb of its own on a free display number (Xvfb picks it), so that tests can run in
// parallel and on machines without a display. Sets DISPLAY for this process while it lives.
class XvfbServer
{
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return displayName; }

private:
    pid_t pid = -1;
    std::string displayName;
};

struct CommandResult
{
    int exitCode = -1; // -1 when it did not end normally within the time-out
    std::string output; // stdout
};

// Runs a program (searched in PATH) with this process's environment and waits for it.
CommandResult runCommand(const std::vector<std::string>& args, int timeoutMs = 20000);

// The changes to the environment that give a program started from a test its home in
// `home`: HOME, the user's XDG folders below it, and XDG_CONFIG_DIRS its "xdg" folder, so
// that no file of the machine's users is read or written.
std::map<std::string, std::string> homeEnvironment(const std::string& home);

// A program started with changes to this process's environment; killed (SIGKILL) when
// the object goes while it still runs.
class RunningProgram
{
public:
    RunningProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
                   const std::string& outputFile);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool isRunning();
    // Waits for the end; the exit code, or -1 after timeoutMs or when it was killed by a signal.
    int waitForExit(int timeoutMs);
    pid_t processId() const { return pid; }

private:
    pid_t pid = -1;
    bool ended = false;
    int exitCode = -1;
};

// A new empty folder below the system's temporary folder; removed with its contents.
using IxaTest::TemporaryFolder;

std::string readFile(const std::string& path);

// The messages of the program's log lines ("5 Mar 2024 9:07:03 message"), without their
// time text, in order; the file logger's header lines are left out. A message that holds
// line feeds comes whole.
std::vector<std::string> loggedMessages(const std::string& logText);

// Polls `condition` every 20 ms until it holds or timeoutMs passed; the last result.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

} // namespace IxaAppTest
