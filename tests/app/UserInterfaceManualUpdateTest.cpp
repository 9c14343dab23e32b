// The manual update against simulated chains: the file dialog, the device of the slider,
// the extension that decides the processor, the version the file name gives, the files it
// refuses before any bus traffic, and the box that ends each run. The files are the sample
// files the build puts in the firmware folder, or copies of them under other names.
#include "AppFolders.h"
#include "ProcessStatus.h"
#include "UpdateRunFixture.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using IxaAppTest::containsInOrder;
using IxaAppTest::expectedUpload;
using IxaAppTest::expectUploads;
using IxaAppTest::scenarioFrom;

namespace
{
const char* const patterns
    = "*.dspbl;*.dsp;*.flt;*.picbl;*.pic;*.zqt;*.px;*.px2;*.smpspribl; *.smpsprilb;*.smpssecbl; *.smpsseclb";

using FileMaker = std::function<juce::File(const juce::File& folder)>;

juce::File sampleFile(const std::string& name)
{
    return juce::File(IXA_FIRMWARE_SAMPLE_DIR).getChildFile(name);
}

FileMaker sample(const std::string& name)
{
    return [name](const juce::File&) { return sampleFile(name); };
}

FileMaker copyOfSample(const std::string& name, const std::string& copyName)
{
    return [name, copyName](const juce::File& folder) {
        const auto copy = folder.getChildFile(copyName);
        EXPECT_TRUE(sampleFile(name).copyFileTo(copy));
        return copy;
    };
}

// A sparse file: its size costs no disk, and reading it would cost the whole size in memory.
FileMaker sparseFile(const std::string& name, off_t size)
{
    return [name, size](const juce::File& folder) {
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.create().wasOk());
        EXPECT_EQ(truncate(file.getFullPathName().toRawUTF8(), size), 0);
        return file;
    };
}

// A copy of a sample Intel-HEX file whose record `record` (counted from 1) carries a wrong checksum.
FileMaker withBadChecksum(const std::string& sampleName, const std::string& name, int record)
{
    return [sampleName, name, record](const juce::File& folder) {
        auto text = IxaAppTest::readFile(sampleFile(sampleName).getFullPathName().toStdString());
        size_t colon = std::string::npos;

        for (int n = 0; n < record; ++n)
            colon = text.find(':', colon + 1);

        const auto lastDigit = text.find('\r', colon) - 1;
        text[lastDigit] = text[lastDigit] == '0' ? '1' : '0';
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(text.data(), text.size()));
        return file;
    };
}

// The peak of the process's resident memory so far, in bytes.
long long residentPeak()
{
    const long kilobytes = IxaTest::processStatusValue("VmHWM");

    if (kilobytes < 0)
        ADD_FAILURE() << "no VmHWM in /proc/self/status";

    return kilobytes < 0 ? 0 : kilobytes * 1024ll;
}

FileMaker emptyFile(const std::string& name)
{
    return [name](const juce::File& folder) {
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.create().wasOk());
        return file;
    };
}

FileMaker namedPipe(const std::string& name)
{
    return [name](const juce::File& folder) {
        const auto file = folder.getChildFile(name);
        EXPECT_EQ(mkfifo(file.getFullPathName().toRawUTF8(), 0644), 0);
        return file;
    };
}

FileMaker withoutReadPermission(const std::string& sampleName, const std::string& name)
{
    return [sampleName, name](const juce::File& folder) {
        const auto file = copyOfSample(sampleName, name)(folder);
        EXPECT_EQ(chmod(file.getFullPathName().toRawUTF8(), 0), 0);
        return file;
    };
}

// The calling thread without root's right to read and search whatever it likes, so that
// file modes count for it as for any user; restored at the end of the scope.
class WithoutReadOverride
{
public:
    WithoutReadOverride()
    {
        EXPECT_EQ(syscall(SYS_capget, &header, saved), 0);
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };

        for (const int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
            reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);

        EXPECT_EQ(syscall(SYS_capset, &header, reduced), 0);
    }

    ~WithoutReadOverride() { syscall(SYS_capset, &header, saved); }

    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
};

FileMaker missingFile(const std::string& name)
{
    return [name](const juce::File& folder) { return folder.getChildFile(name); };
}

FileMaker folderNamed(const std::string& name)
{
    return [name](const juce::File& folder) {
        const auto inner = folder.getChildFile(name);
        EXPECT_TRUE(inner.createDirectory().wasOk());
        return inner;
    };
}

std::function<void(nlohmann::json&)> controllerHardware(const char* version)
{
    return [version](nlohmann::json& s) { s["devices"][0]["hardware"] = version; };
}

std::string refused(const std::string& line)
{
    return "Update FAILED !\n\n" + line + "\n\n";
}

std::string notForThePlexa(const std::string& fileName)
{
    return refused("Selected file (" + fileName
                   + ") not applicable for Ixa Plexa, please select other file or other device.\n");
}
} // namespace

struct ManualCase
{
    const char* name;
    std::function<void(nlohmann::json& scenario)> change;
    FileMaker file;
    int device; // the slider's value
    std::string boxText;
    std::optional<FirmwareTarget> uploadedAs; // what the chain received, if anything
    std::string uploadedVersion;
    bool busTraffic = true; // false: the run ends before it sends anything
    bool withoutReadOverride = false; // the run reads files as a user who is not root
    std::string loggedLine;           // a line the run logs on its own; empty: none asked for
};

void PrintTo(const ManualCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManualUpdateTest : public UpdateRunTest, public ::testing::WithParamInterface<ManualCase>
{
};

TEST_P(ManualUpdateTest, SendsTheChosenFileOrSaysWhyNot)
{
    const auto& c = GetParam();
    const auto scenario = scenarioFrom("current-chain.json", c.change);
    start(scenario);
    IxaAppTest::TemporaryFolder folder;
    prompts->fileToChoose = c.file(juce::File(folder.path()));
    // What the chain should receive; read only where the file is sent (a pipe would block).
    juce::MemoryBlock chosen;

    if (c.uploadedAs)
        ASSERT_TRUE(prompts->fileToChoose.loadFileAsData(chosen));

    const auto requestsBefore = requestsSent();
    std::optional<WithoutReadOverride> asAUser;

    if (c.withoutReadOverride)
    {
        asAUser.emplace();
        ASSERT_FALSE(juce::FileInputStream(prompts->fileToChoose).openedOk()) << "the file must not be readable";
    }

    const auto peakBefore = residentPeak();
    const auto logged = pressUpdate(true, c.device);
    asAUser.reset();

    // No run reads a file far larger than the largest one accepted (16 MiB); the margin holds
    // the progress windows and what AddressSanitizer keeps of freed memory.
    EXPECT_LT(residentPeak() - peakBefore, 512ll * 1024 * 1024);

    EXPECT_TRUE(prompts->questions.empty());
    ASSERT_EQ(prompts->fileDialogs.size(), 1u);
    EXPECT_EQ(prompts->fileDialogs.front().title, "Select firmware file");
    EXPECT_EQ(prompts->fileDialogs.front().startFolder, AppFolders::firmwareFolder());
    EXPECT_EQ(prompts->fileDialogs.front().patterns, patterns);
    EXPECT_TRUE(containsInOrder(
        logged, { "Update - non-auto", "Parent Directory: " + AppFolders::firmwareFolder().getFullPathName().toStdString() }));

    const bool finished = c.boxText.rfind("Update finished !", 0) == 0;
    EXPECT_TRUE(containsInOrder(logged, { finished ? "Update finished !" : "Update FAILED !" }));

    if (! c.loggedLine.empty())
        EXPECT_TRUE(containsInOrder(logged, { c.loggedLine, "Update FAILED !" })) << c.loggedLine;
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes.front().icon,
              finished ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(prompts->boxes.front().title, "Ixa Update Tool");
    EXPECT_EQ(prompts->boxes.front().text, c.boxText);

    if (! c.busTraffic)
        EXPECT_EQ(requestsSent(), requestsBefore);

    std::vector<std::vector<nlohmann::json>> expected(nlohmann::json::parse(scenario)["devices"].size());

    if (c.uploadedAs)
        expected[static_cast<size_t>(c.device)].push_back(expectedUpload(chosen, *c.uploadedAs, c.uploadedVersion));

    expectUploads(sim->state(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ManualUpdateTest,
    ::testing::Values(
        ManualCase { "SamplePicToASpeaker", {}, sample("sarvo_pic_4_9.pic"), 1,
                     "Update finished !\n\nIxa Sarvo 1 updated from v4.8 to v4.9\n",
                     FirmwareTarget::speakerPicApplication, "4.9" },
        ManualCase { "DspExtensionInCapitals", {}, copyOfSample("sarvo_dsp_5_3.dsp", "SARVO_DSP_5_3.DSP"), 2,
                     "Update finished !\n\nIxa Sarvo 2 updated from v5.2 to v5.3\n", FirmwareTarget::dspApplication,
                     "5.3" },
        ManualCase { "PxOnControllerHardware02", controllerHardware("0.2"), sample("plexa_2_7.px"), 0,
                     "Update finished !\n\nIxa Plexa 0 updated from v2.6 to v2.7\n",
                     FirmwareTarget::controllerApplication, "2.7" },
        ManualCase { "Px2OnControllerHardware011", controllerHardware("0.11"), sample("plexa_3_9.px2"), 0,
                     "Update finished !\n\nIxa Plexa 0 updated from v2.6 to v3.9\n",
                     FirmwareTarget::controllerApplication, "3.9" },
        ManualCase { "Px2OnControllerHardware02", controllerHardware("0.2"), sample("plexa_3_9.px2"), 0,
                     notForThePlexa("plexa_3_9.px2") },
        ManualCase { "PxOnControllerHardware10", controllerHardware("1.0"), sample("plexa_2_7.px"), 0,
                     notForThePlexa("plexa_2_7.px") },
        ManualCase { "PxOnControllerHardware05", controllerHardware("0.5"), sample("plexa_2_7.px"), 0,
                     notForThePlexa("plexa_2_7.px") },
        ManualCase { "SpeakerFileForTheController", {}, sample("sarvo_pic_4_9.pic"), 0,
                     notForThePlexa("sarvo_pic_4_9.pic") },
        ManualCase { "PicblForASpeaker", {}, copyOfSample("sarvo_pic_4_9.pic", "sarvo_pic_4_9.picbl"), 1,
                     refused("Selected file not for speakers, please select other file or other device.\n"),
                     std::nullopt, "", false },
        ManualCase { "ControllerFileForASpeaker", {}, sample("plexa_2_7.px"), 1,
                     refused("Selected file not for speakers, please select other file or other device.\n"),
                     std::nullopt, "", false },
        ManualCase { "SliderAt3InAChainOf3", {}, sample("sarvo_dsp_5_3.dsp"), 3,
                     refused("Device is not in chain.\nPlease select different device number.\n"), std::nullopt, "",
                     false },
        ManualCase { "FileWithoutReadPermission", {}, withoutReadPermission("sarvo_dsp_5_3.dsp", "sarvo_dsp_5_3.dsp"),
                     1, refused("Selected file could not be read, aborting.\n"), std::nullopt, "", false, true },
        // Opening it would wait for a writer for ever.
        ManualCase { "NamedPipe", {}, namedPipe("sarvo_dsp_5_3.dsp"), 1,
                     refused("Selected file could not be read, aborting.\n"), std::nullopt, "", false },
        ManualCase { "EmptyFile", {}, emptyFile("sarvo_dsp_5_3.dsp"), 1,
                     refused("Selected file could not be read, aborting.\n"), std::nullopt, "", false },
        // Refused by its size before it is read: nothing of it reaches the chain or the memory.
        ManualCase { "SparseFileOf2_5GiB", {}, sparseFile("sarvo_dsp_5_3.dsp", 2560ll * 1024 * 1024), 1,
                     refused("Selected file is too large (2684354560 bytes), aborting.\n"), std::nullopt, "", false,
                     false, "Selected file is too large (2684354560 bytes), aborting." },
        ManualCase { "FileJustOver16MiB", {}, sparseFile("sarvo_dsp_5_3.dsp", 16 * 1024 * 1024 + 1), 1,
                     refused("Selected file is too large (16777217 bytes), aborting.\n"), std::nullopt, "", false,
                     false, "Selected file is too large (16777217 bytes), aborting." },
        // Read, then refused for its extension: the size let it through.
        ManualCase { "FileOf16MiB", {}, sparseFile("sarvo_pic_4_9.picbl", 16 * 1024 * 1024), 1,
                     refused("Selected file not for speakers, please select other file or other device.\n"),
                     std::nullopt, "", false },
        ManualCase { "MissingFile", {}, missingFile("sarvo_dsp_5_3.dsp"), 1,
                     refused("Selected file does not exist, aborting.\n"), std::nullopt, "", false },
        ManualCase { "FolderChosen", {}, folderNamed("sarvo_dsp_5_3.dsp"), 1,
                     refused("Selected file does not exist, aborting.\n"), std::nullopt, "", false },
        // The reply to the third part of the image arrives damaged.
        ManualCase { "RefusedUploadAddsTheLineOfItsTarget",
                     [](auto& s) {
                         s["faults"] = { { { "device", 2 }, { "subaddress", "0xDC" }, { "kind", "badCheck" }, { "nth", 3 } } };
                     },
                     sample("sarvo_zqt_0_9.zqt"), 2,
                     refused("Ixa ZQT2 PIC app update failed during upload with code [3]. Aborting.\n"
                             "Failed to upload Ixa ZQT firmware\n") },
        // Refused before its upload: the box says why, after the line of the failed upload.
        ManualCase { "HexFileWithABadChecksum", {}, withBadChecksum("sarvo_pic_4_9.pic", "sarvo_pic_4_9.pic", 11), 1,
                     refused("Ixa Sarvo1 PIC app update failed during upload with code [0]. Aborting.\n"
                             "Hex file invalid at record 11: checksum\n"
                             "Failed to upload Ixa Sarvo firmware\n") }),
    [](const ::testing::TestParamInfo<ManualCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateRunTest, CancelledFileDialogEndsWithoutABox)
{
    start(scenarioFrom("current-chain.json"));
    const auto requestsBefore = requestsSent();

    const auto logged = pressUpdate(true, 1);

    ASSERT_EQ(prompts->fileDialogs.size(), 1u);
    EXPECT_EQ(prompts->fileDialogs.front().title, "Select firmware file");
    EXPECT_EQ(prompts->fileDialogs.front().startFolder, AppFolders::firmwareFolder());
    EXPECT_EQ(logged, (std::vector<std::string> {
                          "Update - non-auto",
                          "Parent Directory: " + AppFolders::firmwareFolder().getFullPathName().toStdString(),
                          "No file selected, aborting" }));
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(prompts->questions.empty());
    EXPECT_EQ(requestsSent(), requestsBefore);
}
