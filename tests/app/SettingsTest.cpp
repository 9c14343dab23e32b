// The settings file: reading with the all-users fall-back, storing with the write probe,
// the escaped double quotes, and files that cannot be used.
#include "AppTestSupport.h"
#include "Settings.h"
#include "SettingsFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

using IxaAppTest::handWrittenSettings;
using IxaAppTest::storedSetting;

// Gives each test a fresh temporary folder as HOME, so both settings files and any folder the
// program creates lie inside it and no test sees another's files.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = std::make_unique<IxaAppTest::TemporaryFolder>();
        IxaAppTest::useAsHome(home->path());
    }

    std::string userFile() const { return IxaAppTest::userSettingsFile(home->path()); }
    std::string allUsersFile() const { return IxaAppTest::allUsersSettingsFile(home->path()); }

    // nullopt removes the file.
    static void putFile(const std::string& path, const std::optional<std::string>& text)
    {
        const juce::File file(path);

        if (! text)
        {
            // Deleting recursively also clears a folder standing where the file should be.
            file.deleteRecursively();
            return;
        }

        // A failed ASSERT here returns only from this helper; the calling test keeps running.
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(*text, false, false, nullptr));
    }

    std::unique_ptr<IxaAppTest::TemporaryFolder> home;
};

TEST_F(SettingsTest, ReadTakesTheUserFileThenTheAllUsersFile)
{
    struct Case
    {
        const char* what;
        std::optional<std::string> user;
        std::optional<std::string> allUsers;
        std::string expected;
    };
    // A user file that exists but holds another key, showing that the fall-back is made per key,
    // not per file.
    const auto other = handWrittenSettings({ { "OTHER", "x" } });
    // In the quotes case the hand-written text goes in raw, so XML parsing turns &amp; into & and
    // the attribute holds a&quot;b&quot;; the expected a"b" shows that reading unescapes &quot;
    // once more.
    const Case cases[] = {
        { "no files", std::nullopt, std::nullopt, "" },
        { "user file", handWrittenSettings({ { "COM_PORT", "ttyUSB0" } }), std::nullopt, "ttyUSB0" },
        { "user file wins", handWrittenSettings({ { "COM_PORT", "ttyUSB0" } }),
          handWrittenSettings({ { "COM_PORT", "ttyS1" } }), "ttyUSB0" },
        { "user file lacks the key", other, handWrittenSettings({ { "COM_PORT", "ttyS1" } }), "ttyS1" },
        { "no user file", std::nullopt, handWrittenSettings({ { "COM_PORT", "ttyS1" } }), "ttyS1" },
        { "key names are case-sensitive", handWrittenSettings({ { "com_port", "ttyUSB0" } }), std::nullopt, "" },
        { "an empty value counts", handWrittenSettings({ { "COM_PORT", "" } }),
          handWrittenSettings({ { "COM_PORT", "ttyS1" } }), "" },
        { "quotes come back", handWrittenSettings({ { "COM_PORT", "a&amp;quot;b&amp;quot;" } }), std::nullopt,
          "a\"b\"" },
        { "not XML", "COM_PORT=ttyUSB0\n", std::nullopt, "" },
        { "empty", "", std::nullopt, "" },
        { "another root element", "<SETTINGS><VALUE name=\"COM_PORT\" val=\"ttyUSB0\"/></SETTINGS>", std::nullopt,
          "" },
        { "cut short", "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"COM_PORT\" val=\"tty", std::nullopt, "" },
        { "broken user file, all-users file behind it", "\x01\x02garbage",
          handWrittenSettings({ { "COM_PORT", "ttyS1" } }), "ttyS1" },
    };

    // Both files are rewritten or removed for every case, so no case depends on an earlier one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        putFile(userFile(), c.user);
        putFile(allUsersFile(), c.allUsers);

        EXPECT_EQ(Settings::read("COM_PORT"), juce::String(c.expected));
    }
}

TEST_F(SettingsTest, ReadCreatesNothing)
{
    EXPECT_EQ(Settings::read("COM_PORT"), "");
    EXPECT_EQ(Settings::read("REPORT_URL"), "");

    // Neither settings folder may appear after reading alone.
    EXPECT_FALSE(juce::File(home->path() + "/.config").exists());
    EXPECT_FALSE(juce::File(home->path() + "/xdg").exists());
}

TEST_F(SettingsTest, AFolderInPlaceOfTheFileReadsAsEmptyAndTakesNoValue)
{
    // A directory at the user file's path: the store cannot replace it, and reads keep returning
    // empty.
    ASSERT_TRUE(juce::File(userFile()).createDirectory());

    EXPECT_EQ(Settings::read("COM_PORT"), "");
    Settings::store("COM_PORT", "ttyUSB0");
    EXPECT_TRUE(juce::File(userFile()).isDirectory());
    EXPECT_EQ(Settings::read("COM_PORT"), "");
}

TEST_F(SettingsTest, StoreWritesTheEscapedValueAtOnceAndRemovesTheProbe)
{
    Settings::store("COM_PORT", "my \"port\"");

    const auto xml = juce::XmlDocument::parse(juce::File(userFile()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PROPERTIES"));
    ASSERT_EQ(xml->getNumChildElements(), 1);
    EXPECT_TRUE(xml->getChildElement(0)->hasTagName("VALUE"));
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("name"), "COM_PORT");
    // The program escapes the quote to &quot; itself before writing, and the XML escaping on top
    // of that parses back to this text.
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("val"), "my &quot;port&quot;");

    // The write probe is gone afterwards and, with the user folder writable, nothing goes to the
    // all-users file.
    EXPECT_FALSE(juce::File(home->path() + "/.config/IxaAudio/Ixa Update Tool/writetest.tmp").exists());
    EXPECT_FALSE(juce::File(allUsersFile()).exists());
}

TEST_F(SettingsTest, StoredValuesComeBackUnchanged)
{
    // The two keys are stored in turn, so each store must keep the other key's value; the empty
    // string and a tab are among the values.
    for (const auto* value : { "ttyUSB0", "Q\"1", "\"\"", "", "https://support.example/SendReport.php?", "a b\tc" })
    {
        SCOPED_TRACE(value);
        Settings::store("COM_PORT", value);
        Settings::store("REPORT_URL", juce::String(value) + "/url");

        EXPECT_EQ(Settings::read("COM_PORT"), juce::String(value));
        EXPECT_EQ(Settings::read("REPORT_URL"), juce::String(value) + "/url");
    }
}

TEST_F(SettingsTest, StoringAnEqualValueLeavesTheFileUntouched)
{
    struct Case
    {
        const char* value;
        bool rewritten;
    };
    // The file stores a&quot;b, the escaped form of a"b, so that value matches and the file must
    // stay byte for byte as written; the other two differ and force a rewrite.
    const Case cases[] = { { "a\"b", false }, { "a\"c", true }, { "ab", true } };
    const auto original = handWrittenSettings({ { "REPORT_URL", "https://x/" }, { "COM_PORT", "a&amp;quot;b" } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Restored for each case, since a rewrite in one would change the starting file of the
        // next.
        putFile(userFile(), original);

        Settings::store("COM_PORT", c.value);

        if (c.rewritten)
        {
            EXPECT_NE(IxaAppTest::readFile(userFile()), original);
            // The stored form is the value with each double quote replaced by &quot;.
            EXPECT_EQ(storedSetting(userFile(), "COM_PORT"),
                      juce::String(c.value).replace("\"", "&quot;").toStdString());
            EXPECT_EQ(storedSetting(userFile(), "REPORT_URL"), "https://x/") << "other keys are kept";
        }
        else
        {
            EXPECT_EQ(IxaAppTest::readFile(userFile()), original);
        }
    }
}

TEST_F(SettingsTest, AnEmptyKeyStoresNothing)
{
    // Neither settings file nor the probe file appears for an empty key.
    Settings::store("", "ttyUSB0");

    EXPECT_FALSE(juce::File(userFile()).exists());
    EXPECT_FALSE(juce::File(allUsersFile()).exists());
    EXPECT_FALSE(juce::File(home->path() + "/.config/IxaAudio/Ixa Update Tool/writetest.tmp").exists());
}

// Root writes everywhere, so the store runs as the unprivileged user "nobody".
TEST_F(SettingsTest, StoreFallsBackToTheAllUsersFileWhenTheUsersFolderIsNotWritable)
{
    struct Case
    {
        const char* what;
        mode_t userFolderMode;
        bool expectUserFile;
    };
    // Mode 0755 leaves the folder writable only by its owner, the test's own user, so the probe
    // running as uid 65534 cannot write there; the xdg folder at 0777 stays writable for the
    // fall-back.
    const Case cases[] = { { "user folder writable", 0777, true }, { "user folder read-only", 0755, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        IxaAppTest::TemporaryFolder folder;
        const std::string root = folder.path();
        IxaAppTest::useAsHome(root);

        const juce::File userFolder(root + "/.config/IxaAudio/Ixa Update Tool");
        ASSERT_TRUE(userFolder.createDirectory());
        ASSERT_TRUE(juce::File(root + "/xdg").createDirectory());
        // The home folder at 0755 is not writable by the probe's user.
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(chmod(userFolder.getFullPathName().toRawUTF8(), c.userFolderMode), 0);
        ASSERT_EQ(chmod((root + "/xdg").c_str(), 0777), 0);

        // setpriv drops to user and group 65534 with no supplementary groups before running the
        // probe binary; the probe's output is shown if it fails.
        const auto result = IxaAppTest::runCommand({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                     IXA_SETTINGS_PROBE_PATH, "COM_PORT", "ttyUSB1" });
        ASSERT_EQ(result.exitCode, 0) << result.output;

        const std::string user = IxaAppTest::userSettingsFile(root);
        const std::string allUsers = IxaAppTest::allUsersSettingsFile(root);
        EXPECT_EQ(juce::File(user).exists(), c.expectUserFile);
        // Exactly one of the two files holds the value, and the probe file is removed in both
        // cases.
        EXPECT_EQ(storedSetting(c.expectUserFile ? user : allUsers, "COM_PORT"), "ttyUSB1");
        EXPECT_FALSE(juce::File(c.expectUserFile ? allUsers : user).exists());
        EXPECT_FALSE(userFolder.getChildFile("writetest.tmp").exists());
    }
}
