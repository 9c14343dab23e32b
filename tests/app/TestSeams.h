// Test forms of the program's seams: waits that return at once and are recorded, prompts
// that decline every question without a window, and prompts that answer as a test says.
#pragma once

#include "UserPrompts.h"
#include "Waits.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace IxaAppTest
{

class RecordingWaits : public Waits
{
public:
    // Runs on the waiting thread in place of the wait, before the wait is recorded: a test
    // waits there for what the real wait would have given time to happen.
    using Hook = std::function<void(int ms)>;

    void waitMs(int ms) const override
    {
        if (const auto hook = currentHook())
            hook(ms);

        const std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(ms);
    }

    void setHook(Hook newHook)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        hook = std::move(newHook);
    }

    // The lengths asked for so far, in order.
    std::vector<int> waits() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

private:
    Hook currentHook() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return hook;
    }

    mutable std::mutex mutex;
    mutable std::vector<int> recorded;
    Hook hook;
};

// Cancel, Skip and no file: whatever the program asks, the user says no.
class DecliningPrompts : public UserPrompts
{
public:
    void showMessage(juce::MessageBoxIconType, const juce::String&, const juce::String&, const juce::String&) override
    {
    }

    bool askOkCancel(juce::MessageBoxIconType, const juce::String&, const juce::String&, const juce::String&,
                     const juce::String&) override
    {
        return false;
    }

    juce::File chooseFileToOpen(const juce::String&, const juce::File&, const juce::String&) override { return {}; }

    bool fillInForm(juce::MessageBoxIconType, const juce::String&, const juce::String&, std::vector<FormField>&,
                    const juce::String&, const juce::String&) override
    {
        return false;
    }
};

// OK or Cancel as `confirm` says, and `fileToChoose` in the file dialog (a default File
// cancels it); every box, question and file dialog is recorded in order. Forms are skipped.
class AnsweringPrompts : public DecliningPrompts
{
public:
    struct Box
    {
        juce::MessageBoxIconType icon;
        std::string title;
        std::string text;
        std::string button;
    };

    struct Question
    {
        juce::MessageBoxIconType icon;
        std::string title;
        std::string text;
        std::string okText;
        std::string cancelText;
    };

    struct FileDialog
    {
        std::string title;
        juce::File startFolder;
        std::string patterns;
    };

    void showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& buttonText) override
    {
        boxes.push_back({ icon, title.toStdString(), message.toStdString(), buttonText.toStdString() });
    }

    bool askOkCancel(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& okText, const juce::String& cancelText) override
    {
        questions.push_back({ icon, title.toStdString(), message.toStdString(), okText.toStdString(),
                              cancelText.toStdString() });
        return confirm;
    }

    juce::File chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                const juce::String& patterns) override
    {
        fileDialogs.push_back({ title.toStdString(), startFolder, patterns.toStdString() });
        return fileToChoose;
    }

    bool confirm = true;
    juce::File fileToChoose;

    std::vector<Box> boxes;
    std::vector<Question> questions;
    std::vector<FileDialog> fileDialogs;
};

} // namespace IxaAppTest
