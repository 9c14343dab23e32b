// ixa-sim: a simulated Ixa Plexa controller with its speakers behind a pseudo-terminal.
//
//     ixa-sim --scenario FILE --link PATH [--baud N] [--trace FILE] [--state FILE]

#include "Scenario.h"
#include "Simulator.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

void printUsage()
{
    std::fprintf(stderr, "usage: ixa-sim --scenario FILE --link PATH [--baud N] [--trace FILE] [--state FILE]\n");
}

bool parseArguments(int argc, char** argv, std::string& scenarioPath, IxaSim::SimulatorOptions& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "--scenario")
            scenarioPath = value;
        else if (option == "--link")
            options.linkPath = value;
        else if (option == "--trace")
            options.tracePath = value;
        else if (option == "--state")
            options.statePath = value;
        else if (option == "--baud")
        {
            try
            {
                std::size_t used = 0;
                options.baud = std::stoi(value, &used);
                if (used != value.size())
                    return false;
            }
            catch (const std::logic_error&)
            {
                return false;
            }
            if (options.baud <= 0)
                return false;
        }
        else
            return false;
    }
    return ! scenarioPath.empty() && ! options.linkPath.empty();
}

} // namespace

int main(int argc, char** argv)
{
    std::string scenarioPath;
    IxaSim::SimulatorOptions options;
    if (! parseArguments(argc, argv, scenarioPath, options))
    {
        printUsage();
        return exitUsage;
    }

    IxaSim::Scenario scenario;
    try
    {
        std::ifstream file(scenarioPath);
        if (! file)
        {
            std::fprintf(stderr, "ixa-sim: cannot read %s\n", scenarioPath.c_str());
            return exitUsage;
        }
        std::stringstream text;
        text << file.rdbuf();
        scenario = IxaSim::parseScenarioText(text.str());
    }
    catch (const IxaSim::ScenarioError& error)
    {
        std::fprintf(stderr, "ixa-sim: %s: %s\n", scenarioPath.c_str(), error.what());
        return exitUsage;
    }

    // The signals arrive through a descriptor, so the loop handles them between frames.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGUSR1 })
        sigaddset(&signals, signal);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signalDescriptor = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalDescriptor < 0)
    {
        std::perror("ixa-sim: signalfd");
        return exitFailure;
    }

    // Paced bytes are timed to the microsecond; the kernel's default slack of 50 us on every
    // timed wait would make each reply late by up to that much.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    try
    {
        IxaSim::Simulator simulator(scenario, options);
        simulator.run(signalDescriptor);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "ixa-sim: %s\n", error.what());
        ::close(signalDescriptor);
        return exitFailure;
    }
    ::close(signalDescriptor);
    return 0;
}
