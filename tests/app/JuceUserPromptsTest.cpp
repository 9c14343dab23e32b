// The real prompts, answered from inside their modal loops as a user would.
#include "AppTestSupport.h"
#include "JuceUserPrompts.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Waits on the message thread for the first modal window and then acts on it, once.
class ModalAnswer : private juce::Timer
{
public:
    // Must be built before the prompt is shown. The prompt blocks in its modal loop, and the 20 ms
    // timer fires inside that loop to give the answer.
    explicit ModalAnswer(std::function<void(juce::Component&)> answer) : action(std::move(answer))
    {
        startTimer(20);
    }

    // Stops the timer when no modal window ever appeared and the callback is still pending.
    ~ModalAnswer() override { stopTimer(); }

    bool answered() const { return done; }

private:
    void timerCallback() override
    {
        // Polls until a modal component exists, then works on it at index 0.
        auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);

        if (modal == nullptr)
            return;

        // The timer is stopped and done set before the action runs. The action closes the window,
        // and this keeps it from running a second time while that close is still being handled.
        stopTimer();
        done = true;
        action(*modal);
    }

    std::function<void(juce::Component&)> action;
    bool done = false;
};

// Depth-first over the children, returning the first match in child order, or null when none is
// found.
template <typename ComponentType>
ComponentType* findChild(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<ComponentType*>(child))
            return found;

        if (auto* found = findChild<ComponentType>(*child))
            return found;
    }

    return nullptr;
}

// Matches a TextButton by its exact text, depth-first, so a button nested in a sub-panel of the
// dialog is found too.
juce::TextButton* findButton(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text)
            return button;

        if (auto* found = findButton(*child, text))
            return found;
    }

    return nullptr;
}

// How a test closes a box: a button by its text, or a key.
struct Answer
{
    // An empty button text means the key is used instead.
    juce::String button;
    juce::KeyPress key;

    void giveTo(juce::AlertWindow& alert) const
    {
        if (button.isNotEmpty())
            alert.triggerButtonClick(button);
        else
            static_cast<juce::Component&>(alert).keyPressed(key); // as the focused window receives it
    }
};

const juce::KeyPress escape(juce::KeyPress::escapeKey);
const juce::KeyPress enter(juce::KeyPress::returnKey);
} // namespace

TEST(JuceUserPromptsTest, MessageBoxShowsTitleIconAndOneButton)
{
    // Run once per icon type, each time with a fresh prompts object and a fresh answer.
    for (auto icon : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon })
    {
        JuceUserPrompts prompts;
        int buttons = -1;
        juce::String title;
        juce::MessageBoxIconType shownIcon {};

        ModalAnswer answer([&](juce::Component& modal) {
            auto& alert = dynamic_cast<juce::AlertWindow&>(modal);
            title = alert.getName();
            shownIcon = alert.getAlertType();
            buttons = alert.getNumButtons();
            alert.triggerButtonClick("OK");
        });
        // Returns only after the answer has clicked OK inside the modal loop, so the checks below
        // see what the callback recorded.
        prompts.showMessage(icon, "Ixa Update Tool", "Update finished !\n\n", "OK");

        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(title, "Ixa Update Tool");
        EXPECT_EQ(shownIcon, icon);
        EXPECT_EQ(buttons, 1);
    }
}

TEST(JuceUserPromptsTest, OkCancelBoxIsTrueOnlyForItsFirstButton)
{
    struct Case
    {
        const char* what;
        Answer answer;
        bool expected;
    };
    // Return must act as the first button and Escape as the second.
    const Case cases[] = {
        { "OK button", { "OK", {} }, true },
        { "Cancel button", { "Cancel", {} }, false },
        { "Return key", { {}, enter }, true },
        { "Escape key", { {}, escape }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        JuceUserPrompts prompts;
        int buttons = -1;
        juce::MessageBoxIconType shownIcon {};

        ModalAnswer answer([&](juce::Component& modal) {
            auto& alert = dynamic_cast<juce::AlertWindow&>(modal);
            buttons = alert.getNumButtons();
            shownIcon = alert.getAlertType();
            c.answer.giveTo(alert);
        });
        const bool result = prompts.askOkCancel(juce::MessageBoxIconType::WarningIcon, "Ixa Update Tool",
                                                "Starting update.", "OK", "Cancel");

        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(buttons, 2);
        EXPECT_EQ(shownIcon, juce::MessageBoxIconType::WarningIcon);
    }
}

TEST(JuceUserPromptsTest, FormReturnsTheTextsWhenAcceptedAndLeavesThemWhenSkipped)
{
    struct Case
    {
        const char* what;
        Answer answer;
        bool expected;
    };
    const Case cases[] = {
        { "OK button", { "OK", {} }, true },
        { "Return key", { {}, enter }, true },
        { "Skip button", { "Skip", {} }, false },
        { "Escape key", { {}, escape }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        JuceUserPrompts prompts;
        // The field texts are filled in before the form opens, and fillInForm writes changed texts
        // back into this vector.
        std::vector<UserPrompts::FormField> fields {
            { "CustomerName", "Please enter your full name here", "Full Name:" },
            { "CustomerCountry", "Please enter your location here", "Country:" },
        };
        juce::StringArray shownTexts;
        juce::String title;

        ModalAnswer answer([&](juce::Component& modal) {
            auto& alert = dynamic_cast<juce::AlertWindow&>(modal);
            title = alert.getName();

            // Records each editor's text before anything is typed, to show the form starts with
            // the field texts.
            for (const auto& field : fields)
                if (auto* editor = alert.getTextEditor(field.name))
                    shownTexts.add(editor->getText());

            // Only the name changes. The country text is expected unchanged after both outcomes,
            // and the name only when the form is accepted.
            alert.getTextEditor("CustomerName")->setText("Jane Doe");
            c.answer.giveTo(alert);
        });
        const bool accepted = prompts.fillInForm(juce::MessageBoxIconType::QuestionIcon, "Additional User Information",
                                                 "Please fill in the details below.", fields, "OK", "Skip");

        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(accepted, c.expected);
        EXPECT_EQ(title, "Additional User Information");
        EXPECT_EQ(shownTexts, juce::StringArray("Please enter your full name here", "Please enter your location here"));
        EXPECT_EQ(fields[0].text, c.expected ? "Jane Doe" : "Please enter your full name here");
        EXPECT_EQ(fields[1].text, "Please enter your location here");
    }
}

TEST(JuceUserPromptsTest, FileChooserStartsInItsFolderAndReturnsTheChosenFileOrNothing)
{
    // A platform dialog is not a JUCE component, so the callback would find no file browser to
    // answer.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a platform file dialog (zenity or kdialog) would open in place of JUCE's own";

    IxaAppTest::TemporaryFolder folder;
    const juce::File start(folder.path());
    const auto image = start.getChildFile("IxaSarvo_DSP_5.2.dsp");
    // The file must exist for the browser to accept it as the chosen file.
    ASSERT_TRUE(image.create().wasOk());

    struct Case
    {
        const char* button;
        juce::File expected;
    };
    // A cancelled chooser is expected to return a default-constructed File.
    const Case cases[] = { { "Open", image }, { "Cancel", juce::File() } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        JuceUserPrompts prompts;
        juce::String title;
        juce::File root;
        bool dspSuitable = false;
        bool textSuitable = true;

        ModalAnswer answer([&](juce::Component& modal) {
            title = modal.getName();
            auto* browser = findChild<juce::FileBrowserComponent>(modal);
            ASSERT_NE(browser, nullptr);
            root = browser->getRoot();
            // The pattern "*.dsp;*.pic" admits the firmware file and rejects a .txt file in the
            // same folder.
            dspSuitable = browser->isFileSuitable(image);
            textSuitable = browser->isFileSuitable(start.getChildFile("notes.txt"));
            // The name is entered before the click, so Open has a file to return.
            browser->setFileName(image.getFileName());
            auto* button = findButton(modal, c.button);
            ASSERT_NE(button, nullptr);
            button->triggerClick();
        });
        const auto chosen = prompts.chooseFileToOpen("Select firmware file", start, "*.dsp;*.pic");

        EXPECT_TRUE(answer.answered());
        EXPECT_EQ(chosen, c.expected);
        EXPECT_EQ(title, "Select firmware file");
        EXPECT_EQ(root, start);
        EXPECT_TRUE(dspSuitable);
        EXPECT_FALSE(textSuitable);
    }
}
