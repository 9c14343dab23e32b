/*
 * Lets a test inspect its own Linux process through /proc/self: the names of its threads, the
 * system call a named thread is blocked in, and the descriptors that point at a given file, along
 * with a polling helper for conditions that settle asynchronously. The functions read the kernel's
 * view afresh on each call, so results reflect the moment of the call. If a /proc directory cannot
 * be opened, the error_code overload yields an empty range, giving a count of 0 or a result of -1.
 */
#include "ProcessInspection.h"

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

namespace IxaTest
{

namespace fs = std::filesystem;

int countThreadsNamed(const std::string& name)
{
    int count = 0;
    std::error_code error;

    for (const auto& task : fs::directory_iterator("/proc/self/task", error))
    {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;

        // A comm file that cannot be read gives no line and counts as no match; a thread may have
        // ended between the listing and the read.
        if (std::getline(comm, threadName) && threadName == name)
            ++count;
    }

    return count;
}

long blockingSystemCallOf(const std::string& name)
{
    std::error_code error;

    for (const auto& task : fs::directory_iterator("/proc/self/task", error))
    {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;

        // Only the first thread with that name is examined.
        if (! std::getline(comm, threadName) || threadName != name)
            continue;

        // "running", or the call's number followed by its arguments.
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        // A thread that is running has the word "running" here, so extracting the number fails and
        // -1 is returned.
        return syscall >> number ? number : -1;
    }

    return -1;
}

int descriptorOn(const std::string& path)
{
    int lowest = INT_MAX;
    std::error_code error;
    // The path is resolved so that it can be compared with the absolute targets that the
    // /proc/self/fd links hold.
    const auto target = fs::weakly_canonical(path, error);

    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        const auto linked = fs::read_symlink(entry.path(), linkError);

        if (! linkError && linked == target)
            lowest = std::min(lowest, std::stoi(entry.path().filename().string()));
    }

    // INT_MAX serves as the "none found" value, so no match gives -1.
    return lowest == INT_MAX ? -1 : lowest;
}

int countDescriptorsOn(const std::string& path)
{
    int count = 0;
    std::error_code error;
    const auto target = fs::weakly_canonical(path, error);

    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;

        if (fs::read_symlink(entry.path(), linkError) == target && ! linkError)
            ++count;
    }

    return count;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    while (! condition())
    {
        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts; a timeout of 0 checks twice and returns the second result.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();

        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    return true;
}

} // namespace IxaTest
