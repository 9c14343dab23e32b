// The program's log file: every line carries the local date and time.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

class AppLogger : public juce::FileLogger
{
public:
    // Opens the file (trimmed to its last 128 KiB) and becomes the instance that log() uses.
    AppLogger(const juce::File& file, const juce::String& welcomeMessage);
    ~AppLogger() override;

    void logMessage(const juce::String& message) override;

    // Writes "time message" to the current instance; dropped when there is none. Any thread.
    static void log(const juce::String& message);

    // "5 Mar 2024 9:07:03": day and hour without leading zero, 24-hour clock.
    static juce::String timeText(juce::Time time);

private:
    static std::atomic<AppLogger*> instance;

    JUCE_DECLARE_NON_COPYABLE(AppLogger)
};
