/*
 * Reads one field of /proc/self/status by its "Name:" prefix and returns its leading number.
 */
#include "ProcessStatus.h"

#include <fstream>

namespace IxaTest
{

long processStatusValue(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = name + ":";

    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));

    return -1;
}

} // namespace IxaTest
