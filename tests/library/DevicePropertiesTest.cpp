// Device properties read through the export after one refresh from the simulated chain.
#include "ChainSession.h"
#include "Cwrapper.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

namespace
{

using IxaTest::ChainSession;
using IxaTest::takeErrors;
using nlohmann::json;

std::string propertiesChain()
{
    return json {
        { "devices", json::array({
            { { "id", 5 }, { "hardware", "1.2" }, { "picApp", "2.6" }, { "picBoot", "7.7" } },
            { { "id", "0x83" }, { "hardware", "3.4" }, { "picApp", "4.5" }, { "picBoot", "1.9" }, { "dspApp", "5.1" },
              { "dspBoot", "2.3" }, { "serial", 16777215 }, { "power", 1 } },
            { { "id", 4 }, { "picApp", "4.8" }, { "serial", 0x012345 }, { "power", 0 },
              { "zqt", { { "app", "3.5" }, { "boot", "1.6" } } } } }) }
    }.dump();
}

// One refresh serves every test of the suite. A failure there must fail each test: an
// assertion in SetUpTestSuite would only skip them, and ctest counts a skip as a pass.
class DeviceProperties : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        try
        {
            chain = std::make_unique<ChainSession>(propertiesChain());
            // The refresh runs once for the whole suite, and its errors are taken straight away so
            // that they do not turn up in the first test's own check of the error text.
            refreshResult = IxaAudio_RefreshData(&chain->ixa, false);
            setupErrors = takeErrors(chain->ixa);
        }
        catch (const std::exception& error)
        {
            // Whatever throws, the constructor or the refresh, its message goes into setupErrors
            // for SetUp to report. If the constructor threw, chain stays null; if the refresh
            // threw, refreshResult keeps its initial -1.
            setupErrors = error.what();
        }
    }

    // The session is destroyed after the last test.
    static void TearDownTestSuite() { chain.reset(); }

    // Assertions here fail each test rather than skip it. That is why setup problems are reported
    // here and not in SetUpTestSuite.
    void SetUp() override
    {
        ASSERT_NE(chain, nullptr) << "the simulated chain did not start: " << setupErrors;
        ASSERT_EQ(refreshResult, 0) << "the refresh failed: " << setupErrors;
        // Three devices, as propertiesChain lists them. The table's range messages, "max: 3",
        // depend on this count.
        ASSERT_EQ(chain->ixa.numDevices, 3);
        // Earlier tests may leave text behind. Taking it here lets each test compare its error
        // text from an empty start.
        takeErrors(chain->ixa);
    }

    // Returns 0 on success and 1 on failure, as the table checks. Nothing is sent to the chain:
    // the values come from the refresh's data.
    static int read(int deviceIndex, int propertyType, int part, int& value)
    {
        return IxaAudio_GetDeviceProperties(&chain->ixa, deviceIndex, propertyType, part, &value);
    }

    static std::unique_ptr<ChainSession> chain;
    static int refreshResult;
    static std::string setupErrors;
};

std::unique_ptr<ChainSession> DeviceProperties::chain;
// Starts at -1, not 0, so that a refresh that threw fails the check in SetUp instead of passing as
// success.
int DeviceProperties::refreshResult = -1;
std::string DeviceProperties::setupErrors;

struct PropertyCase
{
    int deviceIndex;
    int propertyType;
    int part;
    int expectedValue; // on success
    // An empty string selects the success branch of the test; no success case needs an expected
    // message.
    std::string expectedError; // empty: success
};

// Gives gtest a readable label for a failing case instead of a byte dump of the struct.
std::ostream& operator<<(std::ostream& out, const PropertyCase& c)
{
    return out << "device " << c.deviceIndex << " type " << c.propertyType << " part " << c.part;
}

class DevicePropertyTable : public DeviceProperties, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(DevicePropertyTable, GivesTheValueOrTheMessage)
{
    const auto& c = GetParam();
    // A failing call must leave its output alone. The -7 marker shows any write, and no success
    // case expects -7.
    constexpr int untouched = -7;
    int value = untouched;

    const int result = read(c.deviceIndex, c.propertyType, c.part, value);

    if (c.expectedError.empty())
    {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(value, c.expectedValue);
        EXPECT_EQ(takeErrors(chain->ixa), "");
    }
    else
    {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(value, untouched);
        EXPECT_EQ(takeErrors(chain->ixa), c.expectedError);
    }
}

// wrongDevice and wrongPart end their lines, but wrongType does not; WrongTypeMessageHasNoLineEnd
// shows the effect.
std::string wrongDevice(const char* name) { return std::string("GetDeviceProperties failed for ") + name + ", wrong device ID\n"; }
std::string wrongPart(const char* name) { return std::string("GetDeviceProperties failed for ") + name + ", wrong part\n"; }
const std::string wrongType = "GetDeviceProperties failed, wrong type";

// The cases fix the order of the checks: first the device range, then the type, then the device,
// then the part. For example, {0, 5, 2} fails with the wrong-device message for
// DSP_BootLoaderCode_SWV, although part 2 is also invalid.
INSTANTIATE_TEST_SUITE_P(Messages, DevicePropertyTable, ::testing::Values(
    PropertyCase { 3, 0, 0, 0, "Device number 3 out of range, max: 3\n" },
    PropertyCase { -1, 0, 0, 0, "Device number -1 out of range, max: 3\n" },
    PropertyCase { 3, 15, 7, 0, "Device number 3 out of range, max: 3\n" }, // range is checked first
    PropertyCase { 1, 15, 0, 0, wrongType },
    PropertyCase { 1, -1, 0, 0, wrongType },
    PropertyCase { 0, 3, 0, 0, wrongDevice("PIC_BootLoaderCode_SWV") },
    PropertyCase { 0, 4, 1, 0, wrongDevice("DSP_ApplicationCode_SWV") },
    PropertyCase { 0, 5, 2, 0, wrongDevice("DSP_BootLoaderCode_SWV") }, // device before part
    PropertyCase { 0, 6, 0, 0, wrongDevice("Serial") },
    PropertyCase { 0, 7, 0, 0, wrongDevice("PowerStatus") },
    PropertyCase { 0, 11, 0, 0, wrongDevice("SMPS_ApplicationCode_Pri_SWV") },
    PropertyCase { 0, 12, 0, 0, wrongDevice("SMPS_BootLoaderCode_Pri_SWV") },
    PropertyCase { 0, 13, 0, 0, wrongDevice("SMPS_ApplicationCode_Sec_SWV") },
    PropertyCase { 0, 14, 0, 0, wrongDevice("SMPS_BootLoaderCode_Sec_SWV") },
    PropertyCase { 1, 1, 2, 0, wrongPart("HWV") },
    PropertyCase { 0, 2, -1, 0, wrongPart("PIC_ApplicationCode_SWV") },
    PropertyCase { 1, 3, 2, 0, wrongPart("PIC_BootLoaderCode_SWV") },
    PropertyCase { 1, 4, 2, 0, wrongPart("DSP_ApplicationCode_SWV") },
    PropertyCase { 1, 5, 2, 0, wrongPart("DSP_BootLoaderCode_SWV") },
    PropertyCase { 2, 8, 2, 0, wrongPart("ZQT_ApplicationCode_SWV") },
    PropertyCase { 2, 9, 2, 0, wrongPart("ZQT_BootLoaderCode_SWV") },
    PropertyCase { 1, 11, 2, 0, wrongPart("SMPS_ApplicationCode_Pri_SWV") },
    PropertyCase { 1, 12, 2, 0, wrongPart("SMPS_BootLoaderCode_Pri_SWV") },
    PropertyCase { 1, 13, 2, 0, wrongPart("SMPS_ApplicationCode_Sec_SWV") },
    PropertyCase { 1, 14, 2, 0, wrongPart("SMPS_BootLoaderCode_Sec_SWV") }));

// A version such as device 1's hardware "3.4" reads as part 0 = 3 and part 1 = 4. Fields missing
// from a device's record read as 0 without an error, as the last rows show for types 8, 10 and 11
// to 14.
INSTANTIATE_TEST_SUITE_P(Values, DevicePropertyTable, ::testing::Values(
    PropertyCase { 1, 0, 9, 0x83, "" }, // the whole ID byte, flag included; part ignored
    PropertyCase { 0, 0, 0, 5, "" },
    PropertyCase { 0, 1, 0, 1, "" },
    PropertyCase { 0, 1, 1, 2, "" },
    PropertyCase { 0, 2, 0, 2, "" },
    PropertyCase { 0, 2, 1, 6, "" },
    PropertyCase { 1, 1, 0, 3, "" },
    PropertyCase { 1, 1, 1, 4, "" },
    PropertyCase { 1, 2, 0, 4, "" },
    PropertyCase { 1, 2, 1, 5, "" },
    PropertyCase { 1, 3, 0, 1, "" },
    PropertyCase { 1, 3, 1, 9, "" },
    PropertyCase { 1, 4, 0, 5, "" },
    PropertyCase { 1, 4, 1, 1, "" },
    PropertyCase { 1, 5, 0, 2, "" },
    PropertyCase { 1, 5, 1, 3, "" },
    PropertyCase { 1, 6, 2, 16777215, "" }, // Serial ignores the part
    PropertyCase { 2, 6, 0, 0x012345, "" },
    PropertyCase { 1, 7, 0, 1, "" },
    PropertyCase { 2, 7, 0, 0, "" },
    PropertyCase { 2, 8, 0, 3, "" },
    PropertyCase { 2, 8, 1, 5, "" },
    PropertyCase { 2, 9, 0, 1, "" },
    PropertyCase { 2, 9, 1, 6, "" },
    PropertyCase { 0, 8, 1, 0, "" }, // the controller's ZQT versions read as its record holds them
    PropertyCase { 0, 10, 0, 0, "" },
    PropertyCase { 2, 10, 3, 0, "" },
    PropertyCase { 1, 11, 0, 0, "" }, // power-supply versions are not read from the chain
    PropertyCase { 2, 14, 1, 0, "" }));

// Two failures in a row. The wrong-type text has no line end, so the range message follows it on
// the same line.
TEST_F(DeviceProperties, WrongTypeMessageHasNoLineEnd)
{
    int value = 0;
    EXPECT_EQ(read(1, 15, 0, value), 1);
    EXPECT_EQ(read(-1, 0, 0, value), 1);

    EXPECT_EQ(takeErrors(chain->ixa), wrongType + "Device number -1 out of range, max: 3\n");
}

TEST_F(DeviceProperties, ReadingSendsNothing)
{
    const auto before = chain->requests().size();
    int value = 0;

    // Types 0 to 14 are all the types the table accepts, whether they fail or succeed for device
    // 1; type 15 is rejected.
    for (int type = 0; type <= 14; ++type)
        read(1, type, 0, value);

    EXPECT_EQ(chain->requests().size(), before);
}

// With no refresh, the interface counts no devices. Even index 0 is out of range, the message
// gives max: 0, and value keeps its 11.
TEST(DevicePropertiesWithoutDevices, EveryCallFailsWithTheRangeMessage)
{
    IxaAudio::IxaInterface ixa;
    int value = 11;

    EXPECT_EQ(IxaAudio_GetDeviceProperties(&ixa, 0, 0, 0, &value), 1);
    EXPECT_EQ(takeErrors(ixa), "Device number 0 out of range, max: 0\n");
    EXPECT_EQ(value, 11);
}

} // namespace
