// The prompts as JUCE's modal alert windows and file chooser.
#pragma once

#include "UserPrompts.h"

// Each call runs a modal loop and blocks until the user answers, so these prompts belong on the
// message thread.
class JuceUserPrompts : public UserPrompts
{
public:
    void showMessage(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& buttonText) override;
    bool askOkCancel(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                     const juce::String& okText, const juce::String& cancelText) override;
    // This returns an empty juce::File when the user cancels the chooser.
    juce::File chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                const juce::String& patterns) override;
    // Returns true, and overwrites each field's text, only when the accept button ended the form.
    bool fillInForm(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                    std::vector<FormField>& fields, const juce::String& acceptText,
                    const juce::String& skipText) override;
};
