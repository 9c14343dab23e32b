// What a test can see of its own process: thread names and open descriptors.
#pragma once

#include <functional>
#include <string>

namespace IxaTest
{

// Threads of this process whose name (/proc/self/task/*/comm) is exactly `name`.
int countThreadsNamed(const std::string& name);

// Descriptors of this process that refer to the file at `path`.
int countDescriptorsOn(const std::string& path);

// Lowest descriptor of this process that refers to `path`, or -1.
int descriptorOn(const std::string& path);

// The system call that the thread named `name` is blocked in now (its number, as
// /proc/self/task/*/syscall shows it), or -1 when it runs or no thread has that name.
long blockingSystemCallOf(const std::string& name);

// Polls `condition` every millisecond until it holds or timeoutMs passed; the last result.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

} // namespace IxaTest
