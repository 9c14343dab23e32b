// Test forms of the program's seams: waits that return at once and are recorded, and
// prompts that decline every question without a window.
#pragma once

#include "UserPrompts.h"
#include "Waits.h"

#include <functional>
#include <mutex>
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

} // namespace IxaAppTest
