// The program's parts of the report text: header, user details and the summary, the
// summary read from a chain given as a table (so reads can fail where the real library
// never fails them).
#include "ReportText.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace
{
// Starts and ends with blank lines. The test adds one more "\n" after the expected body.
constexpr const char* userHeading = "\n-------------------- Additional User Input --------------------\n\n";
// Prefixed to every expected summary, the error-only cases included.
constexpr const char* summaryHeading = "-------------------- Report Summary --------------------\n\n";

// A chain as the property reader sees it: device ID, issues and versions per device; any
// (device, property) in `failing` fails, as does the count when countFails.
struct FakeChain
{
    // One device as the readers report it. An id without a known type is listed as unknown.
    struct Device
    {
        int id = 0;
        int issues = 0;
        std::map<int, std::pair<int, int>> versions; // property type -> (major, minor)
    };

    // When set, the count reader returns 1 and leaves count untouched.
    bool countFails = false;
    std::vector<Device> devices;
    // (device index, property type) pairs whose read returns 1.
    std::set<std::pair<int, int>> failing;

    // ReportText::summary is given a count reader and a property reader. Each returns 0 on success
    // and non-zero on failure, and writes its result only on success.
    juce::String summary() const
    {
        return ReportText::summary(
            [this](int& count) {
                if (countFails)
                    return 1;
                count = static_cast<int>(devices.size());
                return 0;
            },
            [this](int deviceIndex, int propertyType, int part, int& value) {
                // An index outside the table fails just as a listed failing pair does.
                if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size())
                    || failing.count({ deviceIndex, propertyType }) != 0)
                    return 1;
                const auto& device = devices[static_cast<size_t>(deviceIndex)];
                // Property 0 is the device ID and 10 the issue count. Any other type is looked up
                // in versions, where part 0 gives the major number and any other part the minor; a
                // type not in the table fails.
                if (propertyType == 0)
                    value = device.id;
                else if (propertyType == 10)
                    value = device.issues;
                else if (device.versions.count(propertyType) != 0)
                {
                    const auto& version = device.versions.at(propertyType);
                    value = part == 0 ? version.first : version.second;
                }
                else
                    return 1;
                return 0;
            });
    }
};

// A controller carries one version, under property type 2, which the summary prints as PX.
FakeChain::Device controller(int id, int major, int minor)
{
    return { id, 0, { { 2, { major, minor } } } };
}

// A speaker carries types 2 and 4, printed as PIC and DSP, and with withZqt also type 8, printed
// as ZQT.
FakeChain::Device speaker(int id, int issues, bool withZqt = false)
{
    FakeChain::Device device { id, issues, { { 2, { 4, 8 } }, { 4, { 5, 2 } } } };
    if (withZqt)
        device.versions[8] = { 0, 8 };
    return device;
}

// Three devices of the chain the user guide describes, as the library reports them.
std::vector<FakeChain::Device> exampleChain()
{
    // IDs 5, 3 and 4 give one controller and two speakers. The third speaker has 2 issues and a
    // ZQT version.
    return { controller(5, 2, 6), speaker(3, 0), speaker(4, 2, true) };
}

struct SummaryCase
{
    const char* name;
    FakeChain chain;
    std::string expected;
};

// gtest prints the case by its name in failure messages.
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class Summary : public ::testing::TestWithParam<SummaryCase>
{
};

TEST_P(Summary, ListsEachDeviceOrStopsAtTheFirstUnreadableOne)
{
    // The heading is always prepended, so each case gives only what follows it.
    EXPECT_EQ(GetParam().chain.summary().toStdString(), std::string(summaryHeading) + GetParam().expected);
}

// Each version entry ends with a space, so a version line ends in " \n". A complete list ends with
// one extra "\n".
const std::string exampleDevices = "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \n"
                                   "Device 1\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: 5.2 \n"
                                   "Device 2\n\t Issues: 2\n\t Software versions: PIC: 4.8 DSP: 5.2 ZQT: 0.8 \n";

// An unknown ID (0xC7, printed as 199) is reported and the list goes on. IDs with 0x80 or 0xC0
// added, such as 0x85, 0x83 and 0xC4, keep the type of 5, 3 and 4, while 0, 2, 6 and 0xFF are
// unknown. Version parts print as whole numbers, so (1, 10) is "1.10". An unreadable ID or issue
// count stops the list without the closing blank line. An unreadable version prints "unknown" and
// the list continues. No devices, or a failed count, gives one line.
INSTANTIATE_TEST_SUITE_P(Chains, Summary, ::testing::Values(
    SummaryCase { "ControllerAndTwoSpeakers", { false, exampleChain(), {} }, exampleDevices + "\n" },
    SummaryCase { "UnknownIdIsListedAndTheNextDevicesStill",
                  { false, { controller(5, 2, 6), { 0xC7, 5, {} }, speaker(3, 1) }, {} },
                  "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \n"
                  "Device 1 has an unknown device ID: 199\n"
                  "Device 2\n\t Issues: 1\n\t Software versions: PIC: 4.8 DSP: 5.2 \n\n" },
    SummaryCase { "FlagBitsKeepTheType",
                  { false, { controller(0x85, 2, 6), speaker(0x83, 0), speaker(0xC4, 7, true) }, {} },
                  "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \n"
                  "Device 1\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: 5.2 \n"
                  "Device 2\n\t Issues: 7\n\t Software versions: PIC: 4.8 DSP: 5.2 ZQT: 0.8 \n\n" },
    SummaryCase { "TypesOutsideTheTableAreUnknown",
                  { false, { { 0x00, 0, {} }, { 0x02, 0, {} }, { 0x06, 0, {} }, { 0xFF, 0, {} } }, {} },
                  "Device 0 has an unknown device ID: 0\nDevice 1 has an unknown device ID: 2\n"
                  "Device 2 has an unknown device ID: 6\nDevice 3 has an unknown device ID: 255\n\n" },
    SummaryCase { "VersionsInDecimalParts",
                  { false, { controller(5, 1, 10), { 3, 12, { { 2, { 15, 15 } }, { 4, { 0, 0 } } } } }, {} },
                  "Device 0\n\t Issues: 0\n\t Software versions: PX: 1.10 \n"
                  "Device 1\n\t Issues: 12\n\t Software versions: PIC: 15.15 DSP: 0.0 \n\n" },
    SummaryCase { "DeviceOneIdUnreadableEndsWithoutTheEmptyLine", { false, exampleChain(), { { 1, 0 } } },
                  "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \nError getting device ID for device 1\n" },
    SummaryCase { "FirstIdUnreadable", { false, exampleChain(), { { 0, 0 } } },
                  "Error getting device ID for device 0\n" },
    SummaryCase { "IssuesUnreadableEndTheList", { false, exampleChain(), { { 2, 10 } } },
                  "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \n"
                  "Device 1\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: 5.2 \n"
                  "Error getting issues for device 2\n" },
    SummaryCase { "UnreadableVersionIsUnknown", { false, exampleChain(), { { 1, 4 }, { 2, 8 } } },
                  "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \n"
                  "Device 1\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: unknown \n"
                  "Device 2\n\t Issues: 2\n\t Software versions: PIC: 4.8 DSP: 5.2 ZQT: unknown \n\n" },
    SummaryCase { "NoDevices", { false, {}, {} }, "No devices found\n" },
    SummaryCase { "CountUnreadable", { true, exampleChain(), {} }, "Error getting number of devices\n" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportText, HeaderNamesTheProgramVersion)
{
    // The header is a single line naming the program's version.
    EXPECT_EQ(ReportText::header(), "Generated by Update Tool v2.0.3\n");
}

TEST(ReportText, FormHasTheFiveEditorsWithTheirPrompts)
{
    // Each tuple is the editor's name, its initial text, which is the prompt, and its label, in
    // the form's order.
    const std::vector<std::tuple<juce::String, juce::String, juce::String>> expected {
        { "CustomerName", "Please enter your full name here", "Full Name:" },
        { "CustomerCountry", "Please enter your location here", "Country:" },
        { "CustomerEmail", "Please enter your e-mail address here", "E-mail address:" },
        { "CustomerTelephone", "Please enter your telephone number here", "Telephone:" },
        { "CustomerComment", "Please enter any other comment here", "Other comments:" },
    };
    const auto fields = ReportText::formFields();
    ASSERT_EQ(fields.size(), expected.size());

    // Compared position by position, so the order of formFields() is checked as well.
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(std::make_tuple(fields[i].name, fields[i].text, fields[i].label), expected[i]) << "editor " << i;
}

struct UserDetailsCase
{
    const char* name;
    bool accepted;
    std::vector<UserPrompts::FormField> fields;
    // The test frames this with the user heading before it and a final "\n" after it.
    std::string expected; // between the heading and the closing empty line
};

void PrintTo(const UserDetailsCase& c, std::ostream* os) { *os << c.name; }

class UserDetails : public ::testing::TestWithParam<UserDetailsCase>
{
};

TEST_P(UserDetails, FrameTheLinesOrSayItWasSkipped)
{
    const auto& c = GetParam();
    // The heading is prepended and one "\n" appended, which together frame every case, Skipped
    // included.
    EXPECT_EQ(ReportText::userDetails(c.accepted, c.fields).toStdString(), userHeading + c.expected + "\n");
}

std::vector<UserPrompts::FormField> filledIn()
{
    // Starts from the real form, so the editor names stay and only the texts change.
    auto fields = ReportText::formFields();
    // UTF-8 bytes, so the expected line must contain the same bytes to show they pass through
    // unchanged.
    fields[0].text = juce::String::fromUTF8("J\xc3\xbcrgen \xc3\x98rsted");
    fields[1].text = "Denmark";
    fields[2].text = "jo@example.org";
    // An empty text still gives its line, "Telephone: \t" followed by nothing.
    fields[3].text = "";
    fields[4].text = "Hum on the left speaker";
    return fields;
}

// Accepting the form unchanged sends the prompt texts themselves. Lines are chosen by editor name,
// so a shuffled field list still yields Name, Country, Email, Telephone, Comments. Not accepting
// gives "Skipped." whatever the texts hold. Name and Email take two tabs, the longer labels one.
INSTANTIATE_TEST_SUITE_P(Form, UserDetails, ::testing::Values(
    UserDetailsCase { "OkWithoutEditsSendsThePrompts", true, ReportText::formFields(),
                      "Name: \t\tPlease enter your full name here\n"
                      "Country: \tPlease enter your location here\n"
                      "Email: \t\tPlease enter your e-mail address here\n"
                      "Telephone: \tPlease enter your telephone number here\n"
                      "Comments: \tPlease enter any other comment here\n" },
    UserDetailsCase { "OkWithTheUsersTexts", true, filledIn(),
                      "Name: \t\tJ\xc3\xbcrgen \xc3\x98rsted\nCountry: \tDenmark\nEmail: \t\tjo@example.org\n"
                      "Telephone: \t\nComments: \tHum on the left speaker\n" },
    UserDetailsCase { "LinesFollowTheEditorNamesNotTheirOrder", true,
                      { { "CustomerComment", "c", "" }, { "CustomerName", "n", "" }, { "CustomerTelephone", "t", "" },
                        { "CustomerEmail", "e", "" }, { "CustomerCountry", "l", "" } },
                      "Name: \t\tn\nCountry: \tl\nEmail: \t\te\nTelephone: \tt\nComments: \tc\n" },
    UserDetailsCase { "Skipped", false, filledIn(), "Skipped.\n" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
