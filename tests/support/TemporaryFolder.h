// A new empty folder below the system's temporary folder for one test; removed with its
// contents when the object goes.
#pragma once

#include <string>

namespace IxaTest
{

class TemporaryFolder
{
public:
    // Throws std::runtime_error when no folder can be made.
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return folder; }

private:
    std::string folder;
};

} // namespace IxaTest
