/*
 * Wraps juce::FileLogger so any code can write timestamped lines through the static log() without
 * holding the logger. The constructor publishes the object in an atomic pointer, and the
 * destructor clears it again.
 */
#include "AppLogger.h"

namespace
{
constexpr juce::int64 maxInitialFileSize = 128 * 1024;
}

std::atomic<AppLogger*> AppLogger::instance { nullptr };

AppLogger::AppLogger(const juce::File& file, const juce::String& welcomeMessage)
    : juce::FileLogger(file, welcomeMessage, maxInitialFileSize)
{
    instance = this;
}

AppLogger::~AppLogger()
{
    instance = nullptr;
}

void AppLogger::logMessage(const juce::String& message)
{
    juce::FileLogger::logMessage(message);
}

void AppLogger::log(const juce::String& message)
{
    if (auto* logger = instance.load())
        logger->logMessage(timeText(juce::Time::getCurrentTime()) + " " + message);
}

juce::String AppLogger::timeText(juce::Time time)
{
    return time.toString(true, true, true, true);
}
