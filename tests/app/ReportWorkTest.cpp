// The report window's work without the window, against the simulated chain, a real HTTPS
// server on loopback that only this test trusts (bound in this test's own mount
// namespace, so it needs root: without it the tests fail with the reason) and a desktop
// folder of the test's own.
#include "AppTestSupport.h"
#include "HttpsTestServer.h"
#include "LibraryReport.h"
#include "LoopbackPort.h"
#include "ReportFile.h"
#include "ReportText.h"
#include "ReportWork.h"
#include "SettingsFiles.h"
#include "SimChain.h"

#include "Cwrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace
{
using IxaAppTest::HttpsTestServer;
using IxaAppTest::LoopbackPort;

// The path both the server routes and the requests are checked against.
constexpr const char* reportPath = "/SendReport.php";
// The summary ReportText builds for the scenario chain, heading and closing blank line included.
constexpr const char* summaryOfTheChain =
    "-------------------- Report Summary --------------------\n\n"
    "Device 0\n\t Issues: 0\n\t Software versions: PX: 2.6 \n"
    "Device 1\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: 5.2 \n"
    "Device 2\n\t Issues: 0\n\t Software versions: PIC: 4.8 DSP: 5.2 ZQT: 0.8 \n\n";
// Each "saved" text below is followed directly by the full path of the report file.
constexpr const char* sentText = "Your system report has been sent to the Ixa Audio support team.\n";
constexpr const char* savedText = "The report has been saved on your desktop:\n";
constexpr const char* failedAndSavedText = "Failed to send report !\n\nIt has been saved on your desktop:\n";
constexpr const char* notSavedText = "The report could not be saved on your desktop:\n";
constexpr const char* failedAndNotSavedText = "Failed to send report !\n\nIt could not be saved on your desktop either:\n";

// Details with characters beyond ASCII, so the bytes show the encoding.
juce::String userDetails()
{
    // The name holds non-ASCII characters, so the saved and posted bytes show the encoding used.
    auto fields = ReportText::formFields();
    fields[0].text = juce::String::fromUTF8("J\xc3\xbcrgen \xc3\x98rsted");
    fields[4].text = "Speaker 2 hums";
    return ReportText::userDetails(true, fields);
}

juce::Time localTime(int hours, int minutes, int seconds)
{
    // All times fall on one fixed day, so only the time of day varies between reports. The final
    // true makes the time local.
    return juce::Time(2026, 11, 11, hours, minutes, seconds, 0, true);
}

std::string withCrLf(const std::string& text)
{
    // Every LF becomes CR LF. Nothing else changes, so the result is what the saved file must
    // hold.
    std::string converted;

    for (const char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);

    return converted;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    // True when the whole line matches, not just a part of it.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using Handle = std::unique_ptr<void, void (*)(void*)>;
} // namespace

class ReportWorkTest : public ::testing::Test
{
protected:
    // The desktop folder lies inside the test's temporary home. The handle member already exists
    // here, before the chain, and its port is opened once the chain is up.
    void SetUp() override
    {
        desktop = juce::File(home.path() + "/Desktop");
        sim = std::make_unique<SimChain>(SimChain::scenarioFile("current-chain.json"));
        openChainPort(handle.get());
    }

    // To the one port of the list, the chain's.
    static void openChainPort(void* chain)
    {
        // The simulated chain must be the only port listed, so index 0 is it.
        ASSERT_EQ(IxaAudio_GetSerialPortPathsTotal(chain), 1);
        ASSERT_TRUE(IxaAudio_SetSerialPortIndex(chain, 0));
    }

    // The request the report window makes, with a clock of the test's own.
    ReportRequest request(bool saveOnly, const std::string& address, juce::Time time = localTime(5, 7, 0))
    {
        // The fields must stay in ReportRequest's declared order. The clock always returns time.
        // Logged lines and progress values are collected for the checks, and the interface-error
        // callback adds one fixed line.
        return { handle.get(), saveOnly, userDetails(), address, desktop, [time] { return time; },
                 [this](const juce::String& message) { logged.push_back(message.toStdString()); },
                 [this] { logged.push_back("library error text of the test's handle"); },
                 [this](double value) { progress.push_back(value); } };
    }

    // What the chain's report reads now: the header, the details, the summary and the
    // library's text, with LF line ends.
    std::string expectedReport()
    {
        // Fetched from the same handle as the report under test, so the library text matches what
        // createReport got.
        const auto library = LibraryReport::fetch(handle.get());
        EXPECT_TRUE(library.succeeded());
        // The expected report is the header, then the user details, then the summary, then the
        // library's text.
        return (ReportText::header() + userDetails() + summaryOfTheChain + library.text).toStdString();
    }

    std::string fileFor(juce::Time time) const
    {
        // The file name comes from the time alone. TwoReportsOfTheSameMinuteShareOneFile shows it
        // changes only with the minute.
        return desktop.getChildFile(ReportFile::fileName(time)).getFullPathName().toStdString();
    }

    IxaAppTest::TemporaryFolder home;
    juce::File desktop; // not made yet: the work makes it
    std::unique_ptr<SimChain> sim;
    // The deleter is IxaAudio_DeleteHandle, so the handle is released with the fixture.
    Handle handle { IxaAudio_GetHandle(), IxaAudio_DeleteHandle };
    // Every message the work logs, in order.
    std::vector<std::string> logged;
    std::vector<double> progress;
};

// -- posting, and saving when the post fails or is not wanted --

enum class Target
{
    server,          // the server, its certificate from the test authority
    untrustedServer, // the server, its certificate from an authority nobody trusts
    refusingPort,    // an https address where nothing listens
    plainHttp,       // the server's port as an http:// address
    none             // save only: the server's address, never used
};

// Which result message the case expects, and whether a file must exist.
enum class Box
{
    sent,
    saved,
    failedAndSaved
};

// One post scenario: where the address points, what the service replies, and what must come of it.
struct PostCase
{
    const char* name;
    Target target;
    HttpsTestServer::Reply reply;
    int requests; // at the server
    Box box;
};

void PrintTo(const PostCase& c, std::ostream* os) { *os << c.name; }

class ReportPost : public ReportWorkTest, public ::testing::WithParamInterface<PostCase>
{
};

TEST_P(ReportPost, PostsTheReportAndSavesItWhenNotAccepted)
{
    const auto& c = GetParam();
    IxaAppTest::TestCertificates certificates;
    // The report path answers with the case's reply, and /Stored.php with a success. The last
    // argument picks a certificate from the test authority, except for the untrusted case.
    HttpsTestServer server(certificates,
                           { { reportPath, c.reply }, { "/Stored.php", { 200, "success", {} } } },
                           c.target != Target::untrustedServer);
    // The test authority is trusted only while trust is alive, so it must outlive createReport.
    IxaAppTest::TestAuthorityTrust trust(certificates);
    LoopbackPort refusing(LoopbackPort::Kind::refusing);

    // Addresses end in "?", matching the form of the built-in report address.
    std::string address = server.address(std::string(reportPath) + "?");

    if (c.target == Target::refusingPort)
        address = "https://127.0.0.1:" + std::to_string(refusing.port()) + reportPath + "?";
    else if (c.target == Target::plainHttp)
        address = "http://127.0.0.1:" + std::to_string(server.port()) + reportPath + "?";

    // createReport runs to the end before expectedReport fetches the library text again, so both
    // see the same chain.
    const auto outcome = createReport(request(c.target == Target::none, address));
    const auto report = expectedReport();
    // 5:07:00 names the same file as the request's default time, since both fall in the same
    // minute.
    const auto file = fileFor(localTime(5, 7, 0));

    switch (c.box)
    {
        case Box::sent:
            EXPECT_EQ(outcome.resultMessage.toStdString(), sentText);
            // A report the service took never creates the desktop folder.
            EXPECT_FALSE(desktop.exists()) << "a report the service took is not saved";
            break;
        case Box::saved:
            EXPECT_EQ(outcome.resultMessage.toStdString(), savedText + file);
            // The file is CR LF while the posted body (checked below) keeps LF.
            EXPECT_EQ(IxaAppTest::readFile(file), withCrLf(report)) << "UTF-8 without a byte-order mark, CR LF";
            break;
        case Box::failedAndSaved:
            EXPECT_EQ(outcome.resultMessage.toStdString(), failedAndSavedText + file);
            EXPECT_EQ(IxaAppTest::readFile(file), withCrLf(report)) << "UTF-8 without a byte-order mark, CR LF";
            break;
    }

    EXPECT_EQ(outcome.sendFailed, c.box == Box::failedAndSaved);
    // Every case here reports the same four progress values, save-only included.
    EXPECT_EQ(progress, (std::vector<double> { 0.0, 0.2, 0.5, 1.0 }));

    const auto requests = server.requests();
    // Refused, untrusted, plain-http and save-only cases must produce no request at the server.
    ASSERT_EQ(static_cast<int>(requests.size()), c.requests);

    for (const auto& received : requests)
    {
        EXPECT_EQ(received.method, "POST");
        EXPECT_EQ(received.path, reportPath);
        EXPECT_EQ(received.body, report) << "the report as UTF-8 with LF line ends";
    }

    // For save-only and plain http, not even a TCP connection may reach the server.
    if (c.target == Target::none || c.target == Target::plainHttp)
        EXPECT_EQ(server.settledConnectionCount(), 0) << "no connection at all";

    const auto length = LibraryReport::fetch(handle.get()).length;
    // The first three log lines are the start, the library length line with its own "\n", and the
    // full report.
    const std::vector<std::string> expectedLog { "Creating Report...",
                                                 "Printing Report with length " + std::to_string(length) + "...\n",
                                                 report };
    ASSERT_GE(logged.size(), expectedLog.size());
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + 3), expectedLog);
    // The not-https reason is logged only when the address is http.
    EXPECT_EQ(contains(logged, "Report address is not https, not sending: " + address),
              c.target == Target::plainHttp);
    // In all these cases the file write must not fail.
    EXPECT_FALSE(contains(logged, "Could not write report file: " + file));
}

// A reply counts as accepted when its body contains lowercase "success", even inside HTML.
const HttpsTestServer::Reply accepting { 200, "<p>Report stored: success</p>", {} };

// "Success" with a capital S is not accepted. A redirect whose target carries success is not
// followed. A refused connection, an untrusted certificate and an http address all fail before any
// request, and the report is saved.
INSTANTIATE_TEST_SUITE_P(Replies, ReportPost, ::testing::Values(
    PostCase { "Accepted", Target::server, accepting, 1, Box::sent },
    PostCase { "OnlyCapitalSuccess", Target::server, { 200, "Success", {} }, 1, Box::failedAndSaved },
    PostCase { "RedirectIsNotFollowed", Target::server,
               { 302, "moved", { { "Location", "/Stored.php?status=success" } } }, 1, Box::failedAndSaved },
    PostCase { "ConnectionRefused", Target::refusingPort, accepting, 0, Box::failedAndSaved },
    PostCase { "CertificateNotFromTheTrustedAuthority", Target::untrustedServer, accepting, 0,
               Box::failedAndSaved },
    PostCase { "PlainHttpAddressIsNotUsed", Target::plainHttp, accepting, 0, Box::failedAndSaved },
    PostCase { "SaveOnly", Target::none, accepting, 0, Box::saved }),
    [](const auto& info) { return std::string(info.param.name); });

// A service that takes the report and never answers, or answers without end: the post
// gives up in time and the report is saved as for any failed post.
TEST_F(ReportWorkTest, PostThatRunsOutOfTimeCountsAsAFailedPost)
{
    struct Case
    {
        const char* name;
        HttpsTestServer::Reply reply;
        // The first case sets only the time-out of 1000. The second sets 30000 and a deadline of
        // 3000, which must end a reply that never finishes.
        ReportUpload::Limits limits;
    };
    const Case cases[] = {
        { "never answers, short time-out", { 200, "success", {}, false }, { 1000 } },
        { "answers success 250 bytes a second without end, short deadline",
          { 200, "Report stored: success. ", {}, true, true, 250 }, { 30000, 3000 } },
    };

    for (const auto& c : cases)
    {
        IxaAppTest::TestCertificates certificates;
        HttpsTestServer server(certificates, { { reportPath, c.reply } });
        IxaAppTest::TestAuthorityTrust trust(certificates);
        auto stuck = request(false, server.address(std::string(reportPath) + "?"));
        // Only the limits differ from an ordinary request.
        stuck.postLimits = c.limits;
        // Both cases share one minute and so one file name. Without this, the second case would
        // append to the first case's file.
        desktop.deleteRecursively();

        const auto started = std::chrono::steady_clock::now();
        const auto outcome = createReport(stuck);
        const auto elapsed = std::chrono::steady_clock::now() - started;

        EXPECT_TRUE(outcome.sendFailed) << c.name;
        EXPECT_EQ(outcome.resultMessage.toStdString(), failedAndSavedText + fileFor(localTime(5, 7, 0))) << c.name;
        EXPECT_EQ(IxaAppTest::readFile(fileFor(localTime(5, 7, 0))), withCrLf(expectedReport())) << c.name;
        EXPECT_EQ(server.requests().size(), 1u) << c.name;
        // The chain's full refresh takes its share; the post may take a few seconds at most.
        EXPECT_LT(elapsed, std::chrono::seconds(20)) << c.name;
    }
}

TEST_F(ReportWorkTest, TwoReportsOfTheSameMinuteShareOneFile)
{
    // 5:07:01 and 5:07:58 fall in the same minute, so the second save appends to the first file.
    const auto first = createReport(request(true, "", localTime(5, 7, 1)));
    const auto second = createReport(request(true, "", localTime(5, 7, 58)));
    const auto file = fileFor(localTime(5, 7, 0));

    EXPECT_EQ(first.resultMessage.toStdString(), savedText + file);
    EXPECT_EQ(second.resultMessage.toStdString(), savedText + file);
    const auto report = withCrLf(expectedReport());
    // Two whole reports one after another, each in CR LF.
    EXPECT_EQ(IxaAppTest::readFile(file), report + report);
    EXPECT_EQ(desktop.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A new minute gives a second file next to the first.
    const auto third = createReport(request(true, "", localTime(5, 8, 0)));
    EXPECT_EQ(third.resultMessage.toStdString(), savedText + fileFor(localTime(5, 8, 0)));
    EXPECT_EQ(desktop.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

// Root passes file permissions: a file in the desktop folder's place stops root as well.
TEST_F(ReportWorkTest, DesktopThatCannotBeWrittenIsSaidSo)
{
    // A regular file where the desktop folder should be, so the folder cannot be made.
    ASSERT_TRUE(desktop.replaceWithText("not a folder"));
    LoopbackPort refusing(LoopbackPort::Kind::refusing);
    const auto file = fileFor(localTime(5, 7, 0));

    struct Case
    {
        bool saveOnly;
        std::string address;
        std::string text;
    };
    // Save-only, a refused https post and an http address. None of them can save, and the http one
    // is not even sent.
    const Case cases[] = {
        { true, "", notSavedText + file },
        { false, "https://127.0.0.1:" + std::to_string(refusing.port()) + reportPath + "?",
          failedAndNotSavedText + file },
        { false, "http://127.0.0.1/SendReport.php?", failedAndNotSavedText + file },
    };

    for (const auto& c : cases)
    {
        logged.clear();
        const auto outcome = createReport(request(c.saveOnly, c.address));

        // sendFailed is true in all three cases, the save-only one included.
        EXPECT_TRUE(outcome.sendFailed) << c.address;
        EXPECT_EQ(outcome.resultMessage.toStdString(), c.text) << c.address;
        EXPECT_TRUE(contains(logged, "Could not write report file: " + file)) << c.address;
    }

    // The file that blocks the desktop is left as it was.
    EXPECT_EQ(IxaAppTest::readFile(desktop.getFullPathName().toStdString()), "not a folder");
}

// Without the library's text nothing is posted or saved.
TEST_F(ReportWorkTest, NoReportFromTheLibraryIsAnErrorAndNothingElse)
{
    IxaAppTest::TestCertificates certificates;
    HttpsTestServer server(certificates, { { reportPath, accepting } });
    IxaAppTest::TestAuthorityTrust trust(certificates);
    const auto address = server.address(std::string(reportPath) + "?");

    // The chain stops answering the sample rates, which only the report's full refresh reads.
    sim = nullptr;
    // The scenario is loaded, one fault is added and the chain is rebuilt. The earlier chain is
    // destroyed first so that only one exists.
    auto scenario = nlohmann::json::parse(SimChain::scenarioFile("current-chain.json"));
    scenario["faults"] = { { { "device", 1 }, { "subaddress", "0x2F" }, { "kind", "noReply" } } };
    sim = std::make_unique<SimChain>(scenario.dump());
    // A new handle for the rebuilt chain. The fixture's handle was opened on the old one.
    Handle failing { IxaAudio_GetHandle(), IxaAudio_DeleteHandle };
    openChainPort(failing.get());
    // A quick refresh still succeeds, so only the report's full refresh hits the fault.
    ASSERT_EQ(IxaAudio_RefreshData(failing.get(), false), 0) << "only the full refresh fails";

    // Run once with the faulty chain's handle and once with a null handle.
    for (void* chain : { failing.get(), static_cast<void*>(nullptr) })
    {
        logged.clear();
        progress.clear();
        auto noReport = request(false, address);
        noReport.deviceHandle = chain;
        // What the library says went wrong, as the program would log it then.
        noReport.logInterfaceError = [this, chain] {
            char text[1024];
            const int length = IxaAudio_GetError(chain, text, sizeof(text));

            if (length > 0)
                logged.push_back("DLL Error: " + std::string(text, static_cast<size_t>(std::min(length, 1024))));
        };
        const auto outcome = createReport(noReport);

        // A missing report is not a failed send. The message only says the report could not be
        // got.
        EXPECT_FALSE(outcome.sendFailed);
        EXPECT_EQ(outcome.resultMessage.toStdString(), "Error getting report\n");
        const std::vector<std::string> failureLines { "Creating Report...", "Error getting report\n",
                                                      "Report is empty\n" };

        if (chain != nullptr)
        {
            // With a real handle, a fourth line from the library names the device whose sample
            // rate failed.
            ASSERT_EQ(logged.size(), 4u);
            EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + 3), failureLines);
            EXPECT_NE(logged[3].find("GetSampleRate failed for device 1"), std::string::npos) << logged[3];
        }
        else
        {
            // With a null handle, the error callback adds nothing beyond the three lines.
            EXPECT_EQ(logged, failureLines);
        }
        // Progress stops at its first value, before anything is posted or saved.
        EXPECT_EQ(progress, std::vector<double> { 0.0 });
    }

    // Nothing connected to the server and no desktop folder was made.
    EXPECT_EQ(server.settledConnectionCount(), 0);
    EXPECT_FALSE(desktop.exists());
}

TEST(ReportAddress, IsTheSettingElseTheBuiltInOne)
{
    IxaAppTest::TemporaryFolder home;
    // Settings are read under the temporary home, so no real user settings are touched.
    IxaAppTest::useAsHome(home.path());
    const juce::File settings(IxaAppTest::userSettingsFile(home.path()));
    ASSERT_TRUE(settings.getParentDirectory().createDirectory());

    // Each pair is the setting written and the address expected. nullptr means no settings file.
    // An http setting is returned as it is, and an empty one falls back to the built-in address.
    const std::pair<const char*, const char*> cases[] = {
        { nullptr, "https://support.ixa-audio.example/SendReport.php?" },
        { "https://reports.example.org/SendReport.php?", "https://reports.example.org/SendReport.php?" },
        { "http://reports.example.org/SendReport.php?", "http://reports.example.org/SendReport.php?" },
        { "", "https://support.ixa-audio.example/SendReport.php?" },
    };

    for (const auto& [setting, address] : cases)
    {
        // Each case starts with no settings file, so a previous case cannot carry over.
        settings.deleteFile();

        // The port entry is written along with the report address, in the settings file's
        // hand-written form.
        if (setting != nullptr)
            ASSERT_TRUE(settings.replaceWithText(
                IxaAppTest::handWrittenSettings({ { "COM_PORT", "SIM" }, { "REPORT_URL", setting } })));

        EXPECT_EQ(reportAddress(), address) << (setting != nullptr ? setting : "no setting");
    }
}
