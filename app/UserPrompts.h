// The modal questions and notices that the program puts to the user. The window
// uses JuceUserPrompts; tests answer them in place of the user.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class UserPrompts
{
public:
    // One single-line text editor of a form: its name, starting text and label.
    struct FormField
    {
        juce::String name;
        juce::String text;
        juce::String label;
    };

    virtual ~UserPrompts() = default;

    // A message box with one button; returns when it is closed.
    virtual void showMessage(juce::MessageBoxIconType icon, const juce::String& title,
                             const juce::String& message, const juce::String& buttonText) = 0;

    // A box with two buttons: true for the first, false for the second or Escape.
    virtual bool askOkCancel(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                             const juce::String& okText, const juce::String& cancelText) = 0;

    // An open-file dialog for one file of the given patterns ("*.a;*.b");
    // a default-constructed File when the user cancelled.
    virtual juce::File chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                        const juce::String& patterns) = 0;

    // A form of text editors with an accept button (Return) and a skip button (Escape).
    // Returns true when accepted; the fields then hold the texts as the user left them.
    virtual bool fillInForm(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                            std::vector<FormField>& fields, const juce::String& acceptText,
                            const juce::String& skipText) = 0;
};
