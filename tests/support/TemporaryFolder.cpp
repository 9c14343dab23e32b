/*
 * Builds a template under temp_directory_path, lets mkdtemp replace the X's in place to make a
 * unique folder, and removes it recursively in the destructor, ignoring errors.
 */
#include "TemporaryFolder.h"

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

namespace IxaTest
{

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ixa-test-XXXXXX").string();

    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");

    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace IxaTest
