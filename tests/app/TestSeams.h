// Test forms of the program's seams: waits that return at once and are recorded, and
// prompts that decline every question without a window.
#pragma once

#include "UserPrompts.h"
#include "Waits.h"

#include <mutex>
#include <vector>

namespace IxaAppTest
{

class RecordingWaits : public Waits
{
public:
    void waitMs(int ms) const override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(ms);
    }

    // The lengths asked for so far, in order.
    std::vector<int> waits() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

private:
    mutable std::mutex mutex;
    mutable std::vector<int> recorded;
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

} // namespace IxaAppTest
