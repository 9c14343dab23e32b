/*
 * Runs the chain simulator as a child process for one test and reads back what it reports. The
 * constructor makes a private temporary folder. start() writes the scenario there, forks and execs
 * the simulator with paths to the link, state, trace and stderr files in that folder, and then
 * polls until the link appears. state() sends SIGUSR1 and polls the state file until its
 * writeCount rises. stop() ends the process once and keeps its last state, and trace() parses the
 * trace file line by line. pid is -1 whenever no child is known to run, and isRunning() keeps it
 * so by reaping the child.
 */
#include "SimChain.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/prctl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

// These bound the start, one state request and the exit after SIGTERM; every wait polls every 10
// ms.
constexpr int startTimeoutMs = 5000;
constexpr int stateTimeoutMs = 5000;
constexpr int stopTimeoutMs = 5000;
constexpr auto pollInterval = std::chrono::milliseconds(10);

std::string readWholeFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, which readState turns into a null JSON
    // value and errorOutput returns as no text.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (! file)
        throw std::runtime_error("SimChain: cannot write " + path);
}

bool pathExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0; // follows the link to the terminal
}

template <typename Condition>
bool waitUntil(int timeoutMs, Condition condition)
{
    // The condition is tried before the deadline is checked, so a condition that already holds
    // succeeds even with a zero timeout, and the last try can come up to one interval late.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pollInterval);
    }
}

std::vector<std::uint8_t> parseHexBytes(std::istringstream& stream)
{
    // Each whitespace-separated token is read as hexadecimal; a token std::stoul cannot parse
    // throws out of trace(), and a value above 0xFF keeps only its low byte.
    std::vector<std::uint8_t> bytes;
    std::string pair;
    while (stream >> pair)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

// "<ms>.<three digits of us>" as written by the simulator; false for anything else.
bool parseTraceTime(const std::string& text, std::int64_t& timeUs)
{
    // Example: "12.345" gives the digits "12345", so 12345 microseconds; "12.3", ".345" and
    // "-1.000" fail the length, position and digit checks in turn.
    const auto point = text.find('.');
    if (point == std::string::npos || point == 0 || text.size() - point != 4)
        return false;
    const auto digits = text.substr(0, point) + text.substr(point + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    timeUs = std::stoll(digits);
    return true;
}

} // namespace

SimChain::SimChain(const std::string& scenarioJson, Options options)
{
    // mkdtemp replaces the six X's in place, so afterwards the array holds the folder's name; all
    // other paths are fixed names inside it.
    char folderTemplate[] = "/tmp/ixa-simchain-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr)
        throw std::runtime_error(std::string("SimChain: mkdtemp: ") + std::strerror(errno));
    folder = folderTemplate;
    link = folder + "/link";
    statePath = folder + "/state.json";
    tracePath = folder + "/trace.txt";
    stderrPath = folder + "/stderr.txt";
    try
    {
        start(scenarioJson, options);
    }
    catch (...)
    {
        // The child, if started, is ended and the folder removed before the exception goes on, so
        // a constructor that throws leaves no process or files.
        terminate();
        removeFolder();
        throw;
    }
    // This is set only after a successful start, so a failed construction leaves the environment
    // untouched.
    if (options.setSerialPortsEnvironment)
        ::setenv("IXA_SERIAL_PORTS", serialPortsEntry().c_str(), 1);
}

void SimChain::start(const std::string& scenarioJson, const Options& options)
{
    const std::string scenarioPath = folder + "/scenario.json";
    writeWholeFile(scenarioPath, scenarioJson);

    // The scenario, link and state paths are always passed; the trace and baud arguments are added
    // only when the options ask for them.
    std::vector<std::string> arguments { IXA_SIM_PATH, "--scenario", scenarioPath, "--link", link, "--state", statePath };
    if (options.trace)
        arguments.insert(arguments.end(), { "--trace", tracePath });
    if (options.baud > 0)
        arguments.insert(arguments.end(), { "--baud", std::to_string(options.baud) });
    // argv is built before fork because the child may only make async-signal-safe calls, and
    // allocation is not one; its pointers point into arguments, which lives until start returns.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // This is taken before fork so that the child can tell whether its parent had already gone
    // before PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("SimChain: fork: ") + std::strerror(errno));
    if (pid == 0)
    {
        // Only async-signal-safe calls from here on. The simulator dies with the thread
        // that started it, so a test killed on its time-out leaves no simulator behind.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        // These descriptors carry O_CLOEXEC, but the copies that dup2 makes on 0, 1 and 2 do not,
        // so only the standard streams survive execve.
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int errors = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (input < 0 || output < 0 || errors < 0 || ::dup2(input, STDIN_FILENO) < 0
            || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0)
            ::_exit(127);
        ::execve(IXA_SIM_PATH, argv.data(), environ);
        // This runs only when execve has failed; the message goes into stderr.txt, where
        // errorOutput() and the start exception pick it up.
        static const char cannotRun[] = "cannot run " IXA_SIM_PATH "\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, cannotRun, sizeof cannotRun - 1);
        ::_exit(127);
    }

    // The wait ends when the link appears or the child exits. The second isRunning check turns an
    // early exit, such as a refused scenario, into an exception that carries the simulator's
    // stderr.
    if (! waitUntil(startTimeoutMs, [this] { return pathExists(link) || ! isRunning(); }) || ! isRunning())
        throw std::runtime_error("SimChain: the simulator did not start: " + errorOutput());
}

SimChain::~SimChain()
{
    try
    {
        stop();
    }
    catch (const std::exception&)
    {
        // A simulator that ends without a readable state must not take the test down.
    }
    removeFolder();
}

void SimChain::removeFolder() const
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool SimChain::isRunning()
{
    if (pid < 0)
        return false;
    int status = 0;
    // waitpid with WNOHANG reaps a child that has ended; pid then becomes -1, so later calls
    // neither wait on nor signal that number again.
    if (::waitpid(pid, &status, WNOHANG) == pid)
    {
        pid = -1;
        return false;
    }
    return true;
}

bool SimChain::waitForExit(int timeoutMs)
{
    return waitUntil(timeoutMs, [this] { return ! isRunning(); });
}

nlohmann::json SimChain::readState() const
{
    const auto text = readWholeFile(statePath);
    // A missing or empty file, as before the first write, gives a null value instead of a parse
    // error.
    if (text.empty())
        return nlohmann::json();
    return nlohmann::json::parse(text);
}

nlohmann::json SimChain::state()
{
    if (! isRunning())
        throw std::runtime_error("SimChain: the simulator is not running: " + errorOutput());
    // The count taken before the signal lets the wait below accept only a file written in answer
    // to this request; a null or non-object state counts as zero writes.
    const auto before = readState();
    const int writesBefore = before.is_object() ? before.value("writeCount", 0) : 0;
    ::kill(pid, SIGUSR1);
    nlohmann::json current;
    const bool written = waitUntil(stateTimeoutMs, [&] {
        current = readState();
        return current.is_object() && current.value("writeCount", 0) > writesBefore;
    });
    if (! written)
        throw std::runtime_error("SimChain: the simulator wrote no state");
    return current;
}

void SimChain::terminate()
{
    if (! isRunning())
        return;
    ::kill(pid, SIGTERM);
    // After SIGKILL the blocking waitpid reaps the child, so pid can be cleared without another
    // isRunning call.
    if (! waitForExit(stopTimeoutMs))
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

nlohmann::json SimChain::stop()
{
    if (! stopped)
    {
        // The flag is set before terminate, so a second call never repeats the stop; if readState
        // threw the first time, later calls return a null finalState.
        stopped = true;
        terminate();
        // This is read only after the process has ended, so it holds the last state the simulator
        // wrote.
        finalState = readState();
    }
    return finalState;
}

bool SimChain::waitForLink(int timeoutMs, int terminals)
{
    // Each try calls state(), which throws once the simulator has ended, so an exit during the
    // wait comes out as an exception and not as false; pathExists also needs the link to resolve
    // to an existing terminal.
    return waitUntil(timeoutMs, [&] {
        const auto current = state();
        return current.value("links", 0) >= terminals && current.value("linkOpen", false) && pathExists(link);
    });
}

std::vector<SimTraceFrame> SimChain::trace() const
{
    std::vector<SimTraceFrame> frames;
    std::istringstream text(readWholeFile(tracePath));
    std::string line;
    while (std::getline(text, line))
    {
        std::istringstream fields(line);
        SimTraceFrame frame;
        std::string time, kind;
        // A line without a parsable time or without a second field is skipped.
        if (! (fields >> time >> kind) || ! parseTraceTime(time, frame.timeUs))
            continue;
        if (kind == "RX")
            frame.direction = SimTraceFrame::Direction::hostToDevice;
        else if (kind == "TX")
            frame.direction = SimTraceFrame::Direction::deviceToHost;
        else if (kind == "DROP")
            frame.direction = SimTraceFrame::Direction::dropped;
        else
        {
            // Any other second field makes an event line: the rest of the line after that field,
            // with leading spaces dropped, becomes the event text, and no bytes are parsed.
            frame.direction = SimTraceFrame::Direction::event;
            fields >> std::ws;
            std::getline(fields, frame.event);
            frames.push_back(frame);
            continue;
        }
        frame.bytes = parseHexBytes(fields);
        frames.push_back(frame);
    }
    return frames;
}

std::vector<std::vector<std::uint8_t>> SimChain::framesSent(SimTraceFrame::Direction direction) const
{
    std::vector<std::vector<std::uint8_t>> frames;
    // Each call reads and parses the whole trace file again.
    for (const auto& frame : trace())
        if (frame.direction == direction)
            frames.push_back(frame.bytes);
    return frames;
}

std::string SimChain::errorOutput() const
{
    return readWholeFile(stderrPath);
}

std::string SimChain::scenarioFile(const std::string& fileName)
{
    const std::string path = std::string(IXA_SCENARIO_DIR) + "/" + fileName;
    std::ifstream file(path, std::ios::binary);
    if (! file)
        throw std::runtime_error("SimChain: cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string SimChain::digestOf(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a 64
    for (const auto byte : bytes)
    {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    static const char digits[] = "0123456789abcdef";
    // Digits are filled from the last position backwards, taking the low nibble each time, so the
    // text is most significant first; empty input gives cbf29ce484222325, the starting value.
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        text[static_cast<std::size_t>(i)] = digits[hash & 0x0F];
    return text;
}

std::uint8_t SimChain::checkByte(const std::vector<std::uint8_t>& bytes)
{
    // For each bit, least significant first, the register shifts left, takes the data bit into bit
    // 0, and is XORed with 0x07 when the bit shifted out was set; empty input returns 0xFF.
    std::uint8_t reg = 0xFF;
    for (const auto byte : bytes)
        for (int bit = 0; bit < 8; ++bit)
        {
            const bool topWasSet = (reg & 0x80) != 0;
            reg = static_cast<std::uint8_t>((reg << 1) | ((byte >> bit) & 1));
            if (topWasSet)
                reg ^= 0x07;
        }
    return reg;
}
