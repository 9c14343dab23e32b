#include "IxaUpdateToolApplication.h"

#include "MainWindow.h"

IxaUpdateToolApplication::IxaUpdateToolApplication()
{
    logger = std::make_unique<AppLogger>(logFile(), "Log initialized");
    juce::Logger::setCurrentLogger(logger.get());

    AppLogger::log(juce::String(applicationName) + " " + applicationVersion);
    AppLogger::log(juce::SystemStats::getOperatingSystemName());
    AppLogger::log("64bit");
    AppLogger::log("UserLanguage " + juce::SystemStats::getUserLanguage());
    AppLogger::log("DisplayLanguage " + juce::SystemStats::getDisplayLanguage());
}

IxaUpdateToolApplication::~IxaUpdateToolApplication()
{
    juce::Logger::setCurrentLogger(nullptr);
}

juce::File IxaUpdateToolApplication::logFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("IxaAudio")
        .getChildFile("Ixa Update Tool")
        .getChildFile("IxaAudio-log.txt");
}

const juce::String IxaUpdateToolApplication::getApplicationName()
{
    return applicationName;
}

const juce::String IxaUpdateToolApplication::getApplicationVersion()
{
    return applicationVersion;
}

bool IxaUpdateToolApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void IxaUpdateToolApplication::initialise(const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
}

void IxaUpdateToolApplication::shutdown()
{
    mainWindow = nullptr;
}

void IxaUpdateToolApplication::anotherInstanceStarted(const juce::String&)
{
}

void IxaUpdateToolApplication::systemRequestedQuit()
{
    quit();
}
