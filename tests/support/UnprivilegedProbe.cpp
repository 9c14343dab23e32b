/*
 * Finds out whether a device opens for an unprivileged user by running this same executable again
 * under setpriv, with the device path in IXA_TEST_PROBE_OPEN. A static initializer in every run
 * checks that variable. In the probe run it opens the device through SerialPort and exits with a
 * code, which openAsNobody maps back to a ProbeResult.
 */
#include "UnprivilegedProbe.h"

#include "SerialPort.h"

#include <climits>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace IxaTest
{

namespace
{
const char* const probeVariable = "IXA_TEST_PROBE_OPEN";

enum ProbeExit { exitOpened = 40, exitOpenFailed = 41, exitOther = 42 };

// The probe is this same test program started again with the variable set: it opens the
// device before any test runs and leaves with a code that tells the parent the outcome.
int runProbeWhenAsked()
{
    const char* path = std::getenv(probeVariable);

    if (path == nullptr)
        return 0;

    bool openFailed = false;
    IxaAudio::SerialPort port([&openFailed](const juce::String&, const juce::String& message) {
        openFailed = openFailed || message == "open() failed";
    });
    port.open(path);
    // _exit skips destructors and the test framework, so only the code reaches the parent.
    _exit(port.isOpen() ? exitOpened : (openFailed ? exitOpenFailed : exitOther));
}

// This runs at start-up, before any test; in the probe run it never returns.
[[maybe_unused]] const int probeRan = runProbeWhenAsked();
} // namespace

ProbeResult openAsNobody(const std::string& devicePath)
{
    char self[PATH_MAX] = {};

    // readlink does not end the text with a zero; the zeroed buffer and the size minus one leave
    // one in place.
    if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return ProbeResult::probeBroken;

    std::vector<std::string> arguments { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self };
    std::vector<std::string> environment { std::string(probeVariable) + "=" + devicePath };

    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);

    std::vector<char*> argv, envp;

    for (auto& argument : arguments)
        argv.push_back(argument.data());

    for (auto& entry : environment)
        envp.push_back(entry.data());

    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_t child = 0;

    if (::posix_spawnp(&child, "setpriv", nullptr, nullptr, argv.data(), envp.data()) != 0)
        return ProbeResult::probeBroken;

    int status = 0;

    // A probe ended by a signal, or any exit code other than the two expected, counts as
    // probeBroken.
    if (::waitpid(child, &status, 0) != child || ! WIFEXITED(status))
        return ProbeResult::probeBroken;

    switch (WEXITSTATUS(status))
    {
        case exitOpened: return ProbeResult::opened;
        case exitOpenFailed: return ProbeResult::openFailed;
        default: return ProbeResult::probeBroken;
    }
}

} // namespace IxaTest
