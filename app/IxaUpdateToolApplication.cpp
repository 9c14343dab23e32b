/*
 * Sets up the application. The constructor opens the log file, makes it JUCE's current logger and
 * logs the name, version, system and languages. initialise builds the main window and shutdown
 * destroys it. A quit request goes through the window when one exists, so an update or report
 * under way can end first.
 */
#include "IxaUpdateToolApplication.h"

#include "AppFolders.h"
#include "MainWindow.h"

IxaUpdateToolApplication::IxaUpdateToolApplication()
{
    logger = std::make_unique<AppLogger>(AppFolders::logFile(), "Log initialized");
    juce::Logger::setCurrentLogger(logger.get());

    AppLogger::log(juce::String(applicationName) + " " + applicationVersion);
    AppLogger::log(juce::SystemStats::getOperatingSystemName());
    AppLogger::log("64bit");
    AppLogger::log("UserLanguage " + juce::SystemStats::getUserLanguage());
    AppLogger::log("DisplayLanguage " + juce::SystemStats::getDisplayLanguage());
}

IxaUpdateToolApplication::~IxaUpdateToolApplication()
{
    // The logger is unhooked here, before the member that owns it is destroyed, so JUCE never
    // holds a pointer to a deleted logger.
    juce::Logger::setCurrentLogger(nullptr);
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
    // Several copies may run at once, and a second start is ignored by anotherInstanceStarted.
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
    // Without a window, as before initialise or after shutdown, nothing can be under way, so the
    // quit is immediate.
    if (mainWindow != nullptr)
        mainWindow->quitWhenIdle();
    else
        quit();
}
