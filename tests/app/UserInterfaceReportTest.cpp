// The report request of the main component with its real progress window on a private X
// server: the form, the speakers switched on and the data refreshed, the window's run and
// the outcome box, against the simulated chain and a real HTTPS server on loopback that
// only this test trusts (bound in the test's own mount namespace: root, or the tests fail
// saying why). The form and the boxes are answered in place of the user.
#include "AppLogger.h"
#include "AppTestSupport.h"
#include "HttpsTestServer.h"
#include "ReportText.h"
#include "SettingsFiles.h"
#include "SimChain.h"
#include "TestSeams.h"
#include "UserInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>

namespace
{
using IxaAppTest::HttpsTestServer;

constexpr const char* reportPath = "/SendReport.php";

struct Form
{
    juce::MessageBoxIconType icon;
    std::string title;
    std::string message;
    std::vector<UserPrompts::FormField> fields;
    std::string acceptText;
    std::string skipText;
};

struct Box
{
    juce::MessageBoxIconType icon;
    std::string title;
    std::string text;
    std::string button;

    bool operator==(const Box& other) const
    {
        return icon == other.icon && title == other.title && text == other.text && button == other.button;
    }
};

void PrintTo(const Box& box, std::ostream* os)
{
    *os << "{icon " << static_cast<int>(box.icon) << ", \"" << box.title << "\", \"" << box.text << "\", \"" << box.button << "\"}";
}

// Fills in nothing: presses OK or Skip on the form as it comes, and closes every box.
class ReportPrompts : public IxaAppTest::DecliningPrompts
{
public:
    explicit ReportPrompts(bool acceptTheForm) : accept(acceptTheForm) {}

    void showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& buttonText) override
    {
        boxes.push_back({ icon, title.toStdString(), message.toStdString(), buttonText.toStdString() });
    }

    bool fillInForm(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                    std::vector<FormField>& fields, const juce::String& acceptText,
                    const juce::String& skipText) override
    {
        forms.push_back({ icon, title.toStdString(), message.toStdString(), fields, acceptText.toStdString(),
                          skipText.toStdString() });
        return accept;
    }

    const bool accept;
    std::vector<Form> forms;
    std::vector<Box> boxes;
};

// The modal window in front while the report's work runs.
struct ModalWindow
{
    bool seen = false;
    std::string title;
    bool isAlertWindow = false;
    int buttons = -1;
    bool hasProgressBar = false;
    bool showing = false;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool hasLoneLineFeed(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return true;

    return false;
}

std::string blockOfUserDetails(bool accepted)
{
    return ReportText::userDetails(accepted, ReportText::formFields()).toStdString();
}
} // namespace

class UserInterfaceReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IxaAppTest::useAsHome(home.path());
        logger = std::make_unique<AppLogger>(juce::File(home.path() + "/log.txt"), "Log initialized");
    }

    void TearDown() override
    {
        ui = nullptr;
        logger = nullptr;
        sim = nullptr;
    }

    // The report address in the user's settings, as an installation would set it.
    void setReportAddress(const std::string& address)
    {
        const juce::File file(IxaAppTest::userSettingsFile(home.path()));
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(IxaAppTest::handWrittenSettings({ { "REPORT_URL", address } })));
    }

    // Starts the chain and the component, whose port search finds it.
    void start(bool acceptTheForm, const std::string& scenario = SimChain::scenarioFile("current-chain.json"))
    {
        sim = std::make_unique<SimChain>(scenario);
        auto reportPrompts = std::make_unique<ReportPrompts>(acceptTheForm);
        prompts = reportPrompts.get();
        ui = std::make_unique<UserInterface>(std::move(reportPrompts), std::make_unique<IxaAppTest::RecordingWaits>());
        ASSERT_EQ(ui->numDevices, 3);
    }

    // Asks for the report as the user does, with Ctrl held or not, and notes the modal
    // window that is in front once the work has started.
    void requestReport(bool ctrlHeld)
    {
        juce::MessageManager::callAsync([this] {
            auto* modal = juce::Component::getCurrentlyModalComponent();
            window.seen = modal != nullptr;

            if (modal == nullptr)
                return;

            window.title = modal->getName().toStdString();
            window.showing = modal->isShowing();

            if (auto* alert = dynamic_cast<juce::AlertWindow*>(modal))
            {
                window.isAlertWindow = true;
                window.buttons = alert->getNumButtons();
            }

            for (auto* child : modal->getChildren())
                window.hasProgressBar = window.hasProgressBar || dynamic_cast<juce::ProgressBar*>(child) != nullptr;
        });

        ui->modifierKeysChanged(ctrlHeld ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys());
        ui->buttonClicked(ui->sendReportButton.get());

        // Whatever was not dispatched during the run goes now, so it cannot leak into the next test.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }

    std::vector<std::string> messages() const
    {
        return IxaAppTest::loggedMessages(IxaAppTest::readFile(home.path() + "/log.txt"));
    }

    bool logged(const std::string& message) const
    {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    juce::File desktop() const { return juce::File(home.path() + "/Desktop"); }
    bool manualMode() const { return ui->manualMode; }

    // The one report file on the desktop, or an empty text when there is not exactly one.
    std::string reportFile() const
    {
        const auto files = desktop().findChildFiles(juce::File::findFilesAndDirectories, false);

        if (files.size() != 1 || ! files[0].getFileName().startsWith("IxaReport-")
            || ! files[0].getFileName().endsWith(".txt"))
            return {};

        return files[0].getFullPathName().toStdString();
    }

    IxaAppTest::TemporaryFolder home;
    std::unique_ptr<AppLogger> logger;
    std::unique_ptr<SimChain> sim;
    ReportPrompts* prompts = nullptr; // owned by the component
    std::unique_ptr<UserInterface> ui;
    ModalWindow window;
};

TEST_F(UserInterfaceReportTest, OkWithoutEditsPostsTheFivePromptTextsAndSaysItWasSent)
{
    IxaAppTest::TestCertificates certificates;
    HttpsTestServer server(certificates, { { reportPath, { 200, "<p>Report stored: success</p>", {} } } });
    IxaAppTest::TestAuthorityTrust trust(certificates);
    setReportAddress(server.address(std::string(reportPath) + "?"));
    start(true);

    requestReport(false);

    ASSERT_EQ(prompts->forms.size(), 1u);
    const auto& form = prompts->forms[0];
    EXPECT_EQ(form.icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(form.title, "Additional User Information");
    EXPECT_EQ(form.message, "Please fill in the details below to get in touch with the Ixa Audio support team.");
    EXPECT_EQ(form.acceptText, "OK");
    EXPECT_EQ(form.skipText, "Skip");
    const auto expectedFields = ReportText::formFields();
    ASSERT_EQ(form.fields.size(), expectedFields.size());

    for (size_t i = 0; i < expectedFields.size(); ++i)
    {
        EXPECT_EQ(form.fields[i].name, expectedFields[i].name);
        EXPECT_EQ(form.fields[i].text, expectedFields[i].text);
        EXPECT_EQ(form.fields[i].label, expectedFields[i].label);
    }

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0].body;
    EXPECT_EQ(body.rfind("Generated by Update Tool v2.0.3\n" + blockOfUserDetails(true)
                             + "-------------------- Report Summary --------------------\n\n",
                         0),
              0u)
        << body.substr(0, 800);
    EXPECT_TRUE(contains(body, "\nName: \t\tPlease enter your full name here\n"
                               "Country: \tPlease enter your location here\n"
                               "Email: \t\tPlease enter your e-mail address here\n"
                               "Telephone: \tPlease enter your telephone number here\n"
                               "Comments: \tPlease enter any other comment here\n\n"));
    EXPECT_TRUE(contains(body, "\nNumber of devices found: 3\n")) << "the library's text follows";

    EXPECT_EQ(prompts->boxes, (std::vector<Box> { { juce::MessageBoxIconType::InfoIcon, "Ixa Update Tool",
                                                     "Your system report has been sent to the Ixa Audio support team.\n",
                                                     "OK" } }));
    EXPECT_FALSE(desktop().exists());

    EXPECT_TRUE(window.seen) << "the work ran behind a modal window";
    EXPECT_EQ(window.title, "Creating Report");
    EXPECT_TRUE(window.isAlertWindow);
    EXPECT_EQ(window.buttons, 0) << "no cancel button";
    EXPECT_TRUE(window.hasProgressBar);
    EXPECT_TRUE(window.showing);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr) << "the window is gone with the box";

    const auto all = messages();
    const auto sending = std::find(all.begin(), all.end(), "Sending Report");
    ASSERT_NE(sending, all.end());
    EXPECT_NE(std::find(sending, all.end(), "Creating Report..."), all.end());
}

// Ctrl held on the report button: the form skipped, the report saved and not posted.
TEST_F(UserInterfaceReportTest, CtrlHeldSavesOnlyAndSkipGivesSkipped)
{
    IxaAppTest::TestCertificates certificates;
    HttpsTestServer server(certificates, { { reportPath, { 200, "success", {} } } });
    IxaAppTest::TestAuthorityTrust trust(certificates);
    setReportAddress(server.address(std::string(reportPath) + "?"));
    start(false);

    requestReport(true);

    EXPECT_EQ(server.settledConnectionCount(), 0) << "no request at all";
    const auto file = reportFile();
    ASSERT_FALSE(file.empty()) << "one report file on the desktop";
    EXPECT_EQ(prompts->boxes, (std::vector<Box> { { juce::MessageBoxIconType::InfoIcon, "Ixa Update Tool",
                                                     "The report has been saved on your desktop:\n" + file, "OK" } }));

    const auto bytes = IxaAppTest::readFile(file);
    EXPECT_EQ(bytes.rfind("Generated by Update Tool v2.0.3\r\n\r\n", 0), 0u) << "no byte-order mark";
    EXPECT_FALSE(hasLoneLineFeed(bytes));
    EXPECT_TRUE(contains(bytes, "\r\n-------------------- Additional User Input --------------------\r\n\r\n"
                                "Skipped.\r\n\r\n-------------------- Report Summary"));
    EXPECT_EQ(blockOfUserDetails(false),
              "\n-------------------- Additional User Input --------------------\n\nSkipped.\n\n");

    EXPECT_FALSE(manualMode()) << "manual mode ends with the report";
    EXPECT_TRUE(window.seen);
    EXPECT_EQ(window.title, "Creating Report");
}

// -- posts that fail: the report is saved and the box warns --

struct FailedPostCase
{
    const char* name;
    bool plainHttp;            // the server's port as an http:// address
    int requests;              // at the server
    std::chrono::seconds least; // the run takes at least this long
};

void PrintTo(const FailedPostCase& c, std::ostream* os) { *os << c.name; }

class FailedPost : public UserInterfaceReportTest, public ::testing::WithParamInterface<FailedPostCase>
{
};

TEST_P(FailedPost, SavesTheReportAndWarns)
{
    const auto& c = GetParam();
    IxaAppTest::TestCertificates certificates;
    HttpsTestServer server(certificates, { { reportPath, { 200, "success", {}, false } } });
    IxaAppTest::TestAuthorityTrust trust(certificates);
    const auto address = c.plainHttp ? "http://127.0.0.1:" + std::to_string(server.port()) + reportPath + "?"
                                     : server.address(std::string(reportPath) + "?");
    setReportAddress(address);
    start(true);

    const auto started = std::chrono::steady_clock::now();
    requestReport(false);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const auto file = reportFile();
    ASSERT_FALSE(file.empty()) << "one report file on the desktop";
    EXPECT_EQ(prompts->boxes, (std::vector<Box> { { juce::MessageBoxIconType::WarningIcon, "Ixa Update Tool",
                                                     "Failed to send report !\n\nIt has been saved on your desktop:\n"
                                                         + file,
                                                     "OK" } }));
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(c.requests));
    EXPECT_EQ(logged("Report address is not https, not sending: " + address), c.plainHttp);
    EXPECT_GE(elapsed, c.least);
    EXPECT_LT(elapsed, c.least + std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(Posts, FailedPost, ::testing::Values(
    FailedPostCase { "PlainHttpAddress", true, 0, std::chrono::seconds(0) },
    // The program's own time-out: the window does not stay open for ever.
    FailedPostCase { "ServiceNeverAnswers", false, 1, std::chrono::seconds(30) }),
    [](const auto& info) { return std::string(info.param.name); });

// -- the speakers cannot be switched on, or the data not read --

struct StopCase
{
    const char* name;
    nlohmann::json faults;
    bool chainGone;
    const char* line;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ReportStops : public UserInterfaceReportTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(ReportStops, WithAWarningAndTheLibrarysReason)
{
    const auto& c = GetParam();
    IxaAppTest::TestCertificates certificates;
    HttpsTestServer server(certificates, { { reportPath, { 200, "success", {} } } });
    setReportAddress(server.address(std::string(reportPath) + "?"));
    auto scenario = nlohmann::json::parse(SimChain::scenarioFile("current-chain.json"));
    scenario["faults"] = c.faults;
    start(true, scenario.dump());

    if (c.chainGone)
        sim->stop();

    requestReport(false);

    EXPECT_EQ(prompts->forms.size(), 1u) << "the form comes first";
    EXPECT_EQ(prompts->boxes, (std::vector<Box> { { juce::MessageBoxIconType::WarningIcon, "Ixa Update Tool",
                                                     std::string(c.line) + "\n", "OK" } }));
    // The library's text spans lines of its own, so the log is read as it stands.
    const auto log = IxaAppTest::readFile(home.path() + "/log.txt");
    const std::regex reasonAfterLine(std::string(c.line) + "\r\n[0-9: A-Za-z]+ DLL Error: [^\r\n]+");
    EXPECT_TRUE(std::regex_search(log, reasonAfterLine)) << "the library's reason follows the line:\n" << log;
    EXPECT_FALSE(window.seen) << "no report window";
    EXPECT_FALSE(desktop().exists());
    EXPECT_EQ(server.settledConnectionCount(), 0);
    EXPECT_FALSE(manualMode());
}

INSTANTIATE_TEST_SUITE_P(Failures, ReportStops, ::testing::Values(
    StopCase { "PowerUp", nlohmann::json::array(), true, "Failed to power up" },
    // The base registers of speaker 1: the refresh reads them, switching on does not.
    StopCase { "RefreshData",
               nlohmann::json::array({ { { "device", 1 }, { "subaddress", "0x00" }, { "kind", "noReply" } } }),
               false, "Failed to refresh data" }),
    [](const auto& info) { return std::string(info.param.name); });
