// The firmware facts: targets, versions, what a file's name and extension say, and which
// controller image fits which hardware.
#include "FirmwareTarget.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
// Renders a version through toString, so a failed comparison prints both versions as the program
// shows them and checks major and minor in one comparison.
std::string text(FirmwareVersion version)
{
    return version.toString().toStdString();
}
} // namespace

TEST(FirmwareTargetTest, TargetTableGivesNamesPropertyFormatStartAddressAndTag)
{
    // One row per raw target code, holding what each of the six lookup functions must return for
    // it.
    struct Case
    {
        int code;
        const char* deviceName;
        const char* partName;
        int property;
        UploadFormat format;
        std::optional<int> startAddress;
        const char* tag;
    };
    // Codes 10, -1 and 255 name no target, and the table expects empty names, property 0, an
    // unknown format, no start address and an empty tag for them; the lookups therefore have to
    // cope with any integer cast to the enum.
    const Case cases[] = {
        { 0, "Ixa Sarvo", "PIC app", 2, UploadFormat::intelHex, std::nullopt, "" },
        { 1, "Ixa ZQT", "PIC app", 8, UploadFormat::intelHex, std::nullopt, "" },
        { 2, "Ixa Sarvo", "Primary SMPS app", 11, UploadFormat::intelHex, std::nullopt, "PA" },
        { 3, "Ixa Sarvo", "Primary SMPS bootloader", 12, UploadFormat::intelHex, std::nullopt, "PB" },
        { 4, "Ixa Sarvo", "Secondary SMPS app", 13, UploadFormat::intelHex, std::nullopt, "SA" },
        { 5, "Ixa Sarvo", "Secondary SMPS bootloader", 14, UploadFormat::intelHex, std::nullopt, "SB" },
        { 6, "Ixa Sarvo", "DSP Bootloader", 5, UploadFormat::loaderStream, 0x0, "" },
        { 7, "Ixa Sarvo", "DSP Application", 4, UploadFormat::loaderStream, 0x10000, "" },
        { 8, "Ixa Sarvo", "DSP Filters", 0, UploadFormat::loaderStream, 0x20000, "" },
        { 9, "Ixa Plexa", "Main Application", 2, UploadFormat::loaderStream, 0x10000, "" },
        { 10, "", "", 0, UploadFormat::unknown, std::nullopt, "" },
        { -1, "", "", 0, UploadFormat::unknown, std::nullopt, "" },
        { 255, "", "", 0, UploadFormat::unknown, std::nullopt, "" },
    };

    for (const auto& c : cases)
    {
        // Tags every failing expectation in this iteration with the code, so a mismatch points at
        // its row.
        SCOPED_TRACE("code " + std::to_string(c.code));
        // Casting plain integers rather than naming enumerators lets the out-of-range codes reach
        // the lookups.
        const auto target = static_cast<FirmwareTarget>(c.code);
        EXPECT_EQ(targetDeviceName(target), c.deviceName);
        EXPECT_EQ(targetPartName(target), c.partName);
        EXPECT_EQ(targetVersionProperty(target), c.property);
        EXPECT_EQ(targetUploadFormat(target), c.format);
        // Only the loaderStream rows carry a start address; code 6 expects an engaged optional
        // holding 0, which does not compare equal to nullopt.
        EXPECT_EQ(ldrStartAddress(target), c.startAddress);
        EXPECT_EQ(powerSupplyTag(target), c.tag);
    }
}

TEST(FirmwareTargetTest, OlderThanComparesMajorFirstThenMinor)
{
    struct Case
    {
        FirmwareVersion version;
        FirmwareVersion other;
        bool older;
    };
    // Rows straddle a major boundary: {3,15} against {4,0} is older because major 3 < 4 decides
    // before minor 15 > 0 is looked at, and {4,8} against itself is not older, so the relation is
    // strict.
    const Case cases[] = {
        { { 4, 7 }, { 4, 8 }, true },   { { 4, 8 }, { 4, 8 }, false },  { { 4, 9 }, { 4, 8 }, false },
        { { 3, 15 }, { 4, 0 }, true },  { { 5, 0 }, { 4, 15 }, false }, { { 0, 0 }, { 0, 8 }, true },
        { { 14, 0 }, { 5, 2 }, false }, { { 0, 11 }, { 1, 0 }, true },
    };

    // A failure names both versions, since the row alone does not show which pair broke.
    for (const auto& c : cases)
        EXPECT_EQ(c.version.isOlderThan(c.other), c.older) << text(c.version) << " against " << text(c.other);
}

TEST(FirmwareTargetTest, VersionTextIsMajorPointMinorInDecimal)
{
    EXPECT_EQ(text({ 5, 2 }), "5.2");
    // The minor is printed in decimal without padding, so {0,10} gives "0.10" and not "0.1".
    EXPECT_EQ(text({ 0, 10 }), "0.10");
    EXPECT_EQ(text({ 14, 15 }), "14.15");
    EXPECT_EQ(text({ -2, 3 }), "-2.3");
    // The extra parentheses keep the commas inside the braced initializers from splitting the
    // macro's arguments.
    EXPECT_TRUE((FirmwareVersion { 5, 2 } == FirmwareVersion { 5, 2 }));
    // Inequality depends on field order: {5,2} and {2,5} differ.
    EXPECT_TRUE((FirmwareVersion { 5, 2 } != FirmwareVersion { 2, 5 }));
}

TEST(FirmwareTargetTest, ExpectedVersionFromFileName)
{
    struct Case
    {
        const char* fileName;
        FirmwareVersion version;
    };
    // "dsp_5_10" yields minor 10, not 1, so the whole digit run counts; in "v1.2.3.dsp" the
    // extension is dropped, the trailing 3 becomes the minor and the "." before it closes the
    // major 2; "dsp5.2" and "dsp5.dsp" give {0,0}, so a trailing number alone does not make a
    // version.
    const Case cases[] = {
        // The last "_" or "." before a plain number separates major and minor.
        { "dsp_5_2.dsp", { 5, 2 } },
        { "dsp5.2.dsp", { 5, 2 } },
        { "dsp_r5.2.dsp", { 5, 2 } },
        { "sarvo_pic_4_9.pic", { 4, 9 } },
        { "DSP_5_2.DSP", { 5, 2 } },
        { "dsp_5_10.dsp", { 5, 10 } },
        { "v1.2.3.dsp", { 2, 3 } },
        { "dsp_5_2", { 5, 2 } },
        // A stem ending in "0" counts although its number is 0.
        { "dsp_6_0.dsp", { 6, 0 } },
        { "dsp_0_0.dsp", { 0, 0 } },
        // Otherwise the text before the first "_", then before the first ".", gives the major.
        { "dsp_r5.dsp", { 0, 5 } },
        { "x1_y_z3.dsp", { 1, 3 } },
        { "a2_b.c3.dsp", { 0, 3 } },
        { "a2.b_c3.dsp", { 2, 3 } },
        { "dsp5.2", { 0, 0 } },
        { "dsp5.dsp", { 0, 0 } },
        // No digits, no stem.
        { "firmware.dsp", { 0, 0 } },
        { "dsp_app.dsp", { 0, 0 } },
        { ".dsp", { 0, 0 } },
        { "", { 0, 0 } },
        // A "-" right before the trailing digits makes the number negative.
        { "fw-2_3.pic", { -2, 3 } },
        { "fw_2-3.pic", { 0, -3 } },
        { "fw-3.pic", { 0, 0 } },
        { "fw_-0.pic", { 0, 0 } },
        { "fw_2_-3.pic", { 0, -3 } },
        // Too many digits for a number: its limit, never an overflow.
        { "dsp_99999999999999999999_1.dsp", { INT_MAX, 1 } },
    };

    // Compares rendered text so a failure prints both versions next to the file name.
    for (const auto& c : cases)
        EXPECT_EQ(text(expectedVersionFromFileName(c.fileName)), text(c.version)) << c.fileName;
}

TEST(FirmwareTargetTest, HasFileExtensionComparesTheLastExtensionOfTheNameIgnoringCase)
{
    struct Case
    {
        const char* file;
        const char* extension;
        bool matches;
    };
    // The extension argument must include its dot ("dsp" fails), a dot inside a folder name gives
    // the file no extension, a name that is only ".pic" still counts as having ".pic", and an
    // empty extension never matches, even on "file." where "." does.
    const Case cases[] = {
        { "/home/a/dsp_5_2.dsp", ".dsp", true },
        { "/home/a/DSP_5_2.DSP", ".dsp", true },
        { "/home/a/dsp_5_2.dsp", ".DSP", true },
        { "/home/a/plexa.tar.px2", ".px2", true },
        { "dsp_5_2.dsp", ".dsp", true },
        { "/home/a/.pic", ".pic", true },
        { "/home/a/file.", ".", true },
        { "/home/a/file.dspbl", ".dsp", false },
        { "/home/a/file.dsp", ".dspbl", false },
        { "/home/a/file.px2", ".px", false },
        { "/home/a/file.dsp", "dsp", false },
        { "/home/a/dsp", ".dsp", false },
        { "/home/a/dsp", "", false },
        { "/home/a/file.", "", false },
        { "/home/x.dsp/file", ".dsp", false },
        { "/home/x.dsp/file", "", false },
        { "/home/x.dsp/", ".dsp", false },
        { "", "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ(hasFileExtension(c.file, c.extension), c.matches) << c.file << " / " << c.extension;
}

TEST(FirmwareTargetTest, SpeakerFileTypeByExtension)
{
    struct Case
    {
        const char* file;
        std::optional<FirmwareTarget> target;
        const char* failureMessage;
    };
    // ".px" and ".px2" belong to the controller and give no speaker type, and "a.dsp.bak" fails
    // because only the last extension counts.
    const Case cases[] = {
        { "/f/a.pic", FirmwareTarget::speakerPicApplication, "Failed to upload Ixa Sarvo firmware\n" },
        { "/f/a.zqt", FirmwareTarget::zqtApplication, "Failed to upload Ixa ZQT firmware\n" },
        { "/f/a.dsp", FirmwareTarget::dspApplication, "Failed to upload DSP firmware\n" },
        { "/f/a.smpspribl", FirmwareTarget::primarySmpsApplication, "Failed to upload SMPS Primary bootloader firmware\n" },
        { "/f/a.smpsprilb", FirmwareTarget::primarySmpsBootLoader, "Failed to upload SMPS Primary firmware\n" },
        { "/f/a.smpssecbl", FirmwareTarget::secondarySmpsApplication,
          "Failed to upload SMPS Secondary bootloader firmware\n" },
        { "/f/a.smpsseclb", FirmwareTarget::secondarySmpsBootLoader, "Failed to upload SMPS Secondary firmware\n" },
        { "/f/a.flt", FirmwareTarget::dspFilters, "Failed to upload DSP filters\n" },
        { "/f/a.dspbl", FirmwareTarget::dspBootLoader, "Failed to upload DSP bootloader\n" },
        { "/f/A.DSP", FirmwareTarget::dspApplication, "Failed to upload DSP firmware\n" },
        { "/f/a.Zqt", FirmwareTarget::zqtApplication, "Failed to upload Ixa ZQT firmware\n" },
        { "/f/a.picbl", std::nullopt, "" },
        { "/f/a.px", std::nullopt, "" },
        { "/f/a.px2", std::nullopt, "" },
        { "/f/a.dsp.bak", std::nullopt, "" },
        { "/f.pic/a", std::nullopt, "" },
        { "/f/a", std::nullopt, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const auto type = speakerFileTypeFor(c.file);
        // ASSERT ends this row before type or c.target is dereferenced when only one of them has a
        // value.
        ASSERT_EQ(type.has_value(), c.target.has_value());
        if (! type)
            continue;
        EXPECT_EQ(type->target, *c.target);
        EXPECT_EQ(type->failureMessage, c.failureMessage);
        // The extension the lookup returns must itself satisfy hasFileExtension for the same file,
        // which ties the two functions together.
        EXPECT_TRUE(hasFileExtension(c.file, type->extension));
    }
}

TEST(FirmwareTargetTest, ControllerImageAndFileByHardwareVersion)
{
    struct Case
    {
        FirmwareVersion hardware;
        ControllerImage image;
    };
    // Expected mapping: minors 0 to 2 of major 0 give image a, minors 10 and 11 give b, the minors
    // between and above give none, and every major from 1 upward gives b whatever the minor.
    const Case cases[] = {
        { { 0, 0 }, ControllerImage::a },   { { 0, 1 }, ControllerImage::a },    { { 0, 2 }, ControllerImage::a },
        { { 0, 3 }, ControllerImage::none }, { { 0, 5 }, ControllerImage::none }, { { 0, 9 }, ControllerImage::none },
        { { 0, 10 }, ControllerImage::b },  { { 0, 11 }, ControllerImage::b },   { { 0, 12 }, ControllerImage::none },
        { { 0, 15 }, ControllerImage::none }, { { 1, 0 }, ControllerImage::b },  { { 1, 15 }, ControllerImage::b },
        { { 15, 15 }, ControllerImage::b },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE("hardware " + text(c.hardware));
        EXPECT_EQ(controllerImageFor(c.hardware), c.image);

        // Compared by address against the accessors below, so controllerImage must hand out those
        // same objects.
        const BuiltInImage* builtIn = BuiltInFirmware::controllerImage(c.hardware);
        // One name per controller extension, in lower and upper case, so each image accepts
        // exactly one of them and case does not matter.
        const auto px = controllerFileTypeFor("/f/plexa_2_7.px", c.hardware);
        const auto px2 = controllerFileTypeFor("/f/PLEXA_3_9.PX2", c.hardware);
        // Files without a controller extension never get a controller type, whatever the hardware.
        EXPECT_FALSE(controllerFileTypeFor("/f/dsp_5_2.dsp", c.hardware).has_value());
        EXPECT_FALSE(controllerFileTypeFor("/f/plexa", c.hardware).has_value());

        // Each image value has its own branch: a accepts only ".px", b only ".px2", and none
        // accepts neither and has no built-in image.
        switch (c.image)
        {
            case ControllerImage::a:
                EXPECT_EQ(builtIn, &BuiltInFirmware::controllerImageA());
                ASSERT_TRUE(px.has_value());
                EXPECT_EQ(px->extension, ".px");
                EXPECT_EQ(px->target, FirmwareTarget::controllerApplication);
                EXPECT_EQ(px->failureMessage, "Failed to upload Ixa Plexa firmware\n");
                EXPECT_FALSE(px2.has_value());
                break;
            case ControllerImage::b:
                EXPECT_EQ(builtIn, &BuiltInFirmware::controllerImageB());
                EXPECT_FALSE(px.has_value());
                ASSERT_TRUE(px2.has_value());
                EXPECT_EQ(px2->extension, ".px2");
                EXPECT_EQ(px2->target, FirmwareTarget::controllerApplication);
                EXPECT_EQ(px2->failureMessage, "Failed to upload Ixa Plexa firmware\n");
                break;
            case ControllerImage::none:
                EXPECT_EQ(builtIn, nullptr);
                EXPECT_FALSE(px.has_value());
                EXPECT_FALSE(px2.has_value());
                break;
        }
    }
}
