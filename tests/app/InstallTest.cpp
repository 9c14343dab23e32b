// cmake --install into a fresh prefix: the program in bin/ runs with the library of lib/,
// and the firmware samples are in share/IxaUpdateTool/firmware.
#include "AppTestSupport.h"
#include "XWindowProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace
{
// Both limits are milliseconds given to waitUntil.
constexpr int startTimeoutMs = 20000;
constexpr int stepTimeoutMs = 5000;

// File names only, not recursive; a set, so the comparison ignores listing order.
std::set<std::string> fileNamesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}
} // namespace

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prefix = fs::path(folder.path()) / "prefix";
        // Installs the build tree into a new prefix inside the fixture's temporary folder, with a
        // limit of 60000 ms; a failed ASSERT in SetUp skips the test body.
        const auto install = IxaAppTest::runCommand({ IXA_CMAKE_COMMAND, "--install", IXA_BUILD_DIR, "--prefix",
                                                      prefix.string() },
                                                    60000);
        ASSERT_EQ(install.exitCode, 0) << install.output;
    }

    IxaAppTest::TemporaryFolder folder;
    fs::path prefix;
};

TEST_F(InstallTest, ProgramLibraryAndFirmwareSamplesTakeTheirPlaces)
{
    const auto program = prefix / "bin" / "IxaUpdateTool";
    ASSERT_TRUE(fs::is_regular_file(program));
    // The installed program must keep the owner's execute bit.
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    ASSERT_TRUE(fs::is_regular_file(prefix / "lib" / "libIxaInterface.so"));

    // The installed program finds the installed library, not the build tree's.
    const auto ldd = IxaAppTest::runCommand({ "ldd", program.string() });
    ASSERT_EQ(ldd.exitCode, 0) << ldd.output;
    // "not found" in the ldd output means a library could not be resolved.
    EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << ldd.output;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(ldd.output, found, std::regex("libIxaInterface\\.so => (\\S+)"))) << ldd.output;
    // Both paths are made canonical so that symbolic links and relative parts do not cause a
    // mismatch.
    EXPECT_EQ(fs::weakly_canonical(found[1].str()), fs::weakly_canonical(prefix / "lib" / "libIxaInterface.so"))
        << ldd.output;

    const auto installedSamples = prefix / "share" / "IxaUpdateTool" / "firmware";
    ASSERT_TRUE(fs::is_directory(installedSamples));
    const auto names = fileNamesIn(IXA_FIRMWARE_SAMPLE_DIR);
    // The sample folder must hold exactly 11 files, which are then compared name by name and byte
    // by byte.
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(fileNamesIn(installedSamples), names);
    for (const auto& name : names)
        EXPECT_EQ(IxaAppTest::readFile((installedSamples / name).string()),
                  IxaAppTest::readFile(std::string(IXA_FIRMWARE_SAMPLE_DIR) + "/" + name))
            << name;
}

TEST_F(InstallTest, InstalledProgramOpensItsWindowAndQuits)
{
    IxaAppTest::XvfbServer xvfb;
    IxaAppTest::XWindowProbe probe;
    probe.announceWindowManagerAtoms();
    IxaAppTest::TemporaryFolder home;

    auto environment = IxaAppTest::homeEnvironment(home.path());
    environment["IXA_SERIAL_PORTS"] = "";
    IxaAppTest::RunningProgram program({ (prefix / "bin" / "IxaUpdateTool").string() }, environment,
                                       home.path() + "/output.txt");

    unsigned long window = 0;
    // Polls for the window by its title until it appears; on timeout the program's output is
    // printed.
    ASSERT_TRUE(IxaAppTest::waitUntil(
        [&] {
            window = probe.findWindow("Ixa Update Tool");
            return window != 0;
        },
        startTimeoutMs))
        << IxaAppTest::readFile(home.path() + "/output.txt");

    // A close request that comes before the program's event loop runs goes unseen: repeat it.
    int exitCode = -1;
    EXPECT_TRUE(IxaAppTest::waitUntil(
        [&] {
            probe.requestClose(window);
            // Waits up to 500 ms per attempt; -1 means the program has not exited yet.
            exitCode = program.waitForExit(500);
            // The loop also ends once the program no longer runs, and the exit code is then
            // checked against 0 below.
            return exitCode != -1 || ! program.isRunning();
        },
        stepTimeoutMs));
    EXPECT_EQ(exitCode, 0) << IxaAppTest::readFile(home.path() + "/output.txt");
}
