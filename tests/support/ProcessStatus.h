// A figure of this test process as the kernel reports it.
#pragma once

#include <string>

namespace IxaTest
{

// A number from /proc/self/status, such as "Threads", "VmRSS" or "VmHWM" (KiB); -1 when
// the field is missing.
long processStatusValue(const std::string& name);

} // namespace IxaTest
