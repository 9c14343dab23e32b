// Where the program keeps its files, worked out from the environment at each call.
#include "AppFolders.h"
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

// Each test gets a fresh temporary folder as HOME, so the paths that AppFolders builds from the
// environment land inside it.
class AppFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = std::make_unique<IxaAppTest::TemporaryFolder>();
        setenv("HOME", home->path().c_str(), 1);
    }

    // Joins without a separator, so relative has to start with "/".
    juce::String homePath(const juce::String& relative) const { return juce::String(home->path()) + relative; }

    std::unique_ptr<IxaAppTest::TemporaryFolder> home;
};

// The user folder lies under .config/IxaAudio/Ixa Update Tool in HOME, and the log, settings and
// write-probe files sit directly inside it.
TEST_F(AppFoldersTest, LogSettingsAndProbeShareTheUsersProgramFolder)
{
    const juce::String folder = homePath("/.config/IxaAudio/Ixa Update Tool");

    EXPECT_EQ(AppFolders::userFolder().getFullPathName(), folder);
    EXPECT_EQ(AppFolders::logFile().getFullPathName(), folder + "/IxaAudio-log.txt");
    EXPECT_EQ(AppFolders::userSettingsFile().getFullPathName(), folder + "/Ixa Update Tool.settings");
    EXPECT_EQ(AppFolders::writeProbeFile().getFullPathName(), folder + "/writetest.tmp");

    // Another HOME, other files: nothing is kept from an earlier call.
    IxaAppTest::TemporaryFolder other;
    setenv("HOME", other.path().c_str(), 1);
    EXPECT_EQ(AppFolders::userSettingsFile().getFullPathName(),
              juce::String(other.path()) + "/.config/IxaAudio/Ixa Update Tool/Ixa Update Tool.settings");
}

// XDG_CONFIG_DIRS is split at ":", empty and relative entries are skipped, and the first absolute
// one wins, with "/etc/xdg" when there is none. For example ":/opt/second" has an empty first
// entry, so "/opt/second" is chosen; "relative" alone falls back to "/etc/xdg".
TEST_F(AppFoldersTest, AllUsersSettingsLieInTheFirstSystemConfigFolder)
{
    struct Case
    {
        std::optional<std::string> configDirs; // nullopt: not set
        std::string expectedFolder;
    };
    const Case cases[] = {
        { std::nullopt, "/etc/xdg" },
        { "", "/etc/xdg" },
        { "/opt/first:/opt/second", "/opt/first" },
        { ":/opt/second", "/opt/second" },
        { "relative/folder:/opt/second", "/opt/second" },
        { "relative", "/etc/xdg" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.configDirs.value_or("(not set)"));

        if (c.configDirs)
            setenv("XDG_CONFIG_DIRS", c.configDirs->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_DIRS");

        EXPECT_EQ(AppFolders::allUsersSettingsFile().getFullPathName(),
                  juce::String(c.expectedFolder) + "/IxaAudio/Ixa Update Tool/Ixa Update Tool.settings");
    }
}

// For a program at prefix/bin/IxaUpdateTool, prefix/share/IxaUpdateTool/firmware is chosen only
// when it exists and bin/firmware does not; in every other case, including when neither exists,
// the folder beside the program is returned.
TEST_F(AppFoldersTest, FirmwareFolderIsBesideTheProgramOrInItsInstalledShareFolder)
{
    struct Case
    {
        const char* what;
        bool besideExists;
        bool installedExists;
        bool expectInstalled;
    };
    const Case cases[] = {
        { "neither", false, false, false },
        { "beside only", true, false, false },
        { "installed only", false, true, true },
        { "both", true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        IxaAppTest::TemporaryFolder prefix;
        const juce::File root(prefix.path());
        const auto executable = root.getChildFile("bin/IxaUpdateTool");
        const auto beside = root.getChildFile("bin/firmware");
        const auto installed = root.getChildFile("share/IxaUpdateTool/firmware");
        // This creates the empty program file together with its bin folder, so the cases differ
        // only in which firmware folders exist.
        ASSERT_TRUE(executable.create());

        if (c.besideExists)
            ASSERT_TRUE(beside.createDirectory());

        if (c.installedExists)
            ASSERT_TRUE(installed.createDirectory());

        EXPECT_EQ(AppFolders::firmwareFolderFor(executable), c.expectInstalled ? installed : beside);
    }

    EXPECT_EQ(AppFolders::firmwareFolder(),
              juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("firmware"));
}

TEST_F(AppFoldersTest, DesktopIsTheUsersDesktopFolder)
{
    EXPECT_EQ(AppFolders::desktopFolder().getFullPathName(), homePath("/Desktop"));

    // A desktop entry in .config/user-dirs.dirs replaces the default, with "$HOME" expanded; the
    // named folder is created first so that the entry points to an existing folder.
    const juce::File named(homePath("/Schreibtisch"));
    ASSERT_TRUE(named.createDirectory());
    const juce::File userDirs(homePath("/.config/user-dirs.dirs"));
    ASSERT_TRUE(userDirs.getParentDirectory().createDirectory());
    ASSERT_TRUE(userDirs.replaceWithText("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));

    EXPECT_EQ(AppFolders::desktopFolder(), named);
}
