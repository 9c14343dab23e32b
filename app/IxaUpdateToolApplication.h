// The application object: opens the log file, then builds and owns the main window.
#pragma once

#include "AppLogger.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class IxaUpdateToolApplication : public juce::JUCEApplication
{
public:
    // Nested classes are defined in their own headers; MainWindow is only held through a
    // unique_ptr here.
    class MainWindow;
    class CustomLookAndFeel;

    // The name and version are taken from JUCE's build macros.
    static constexpr const char* applicationName = JUCE_APPLICATION_NAME_STRING;
    static constexpr const char* applicationVersion = JUCE_APPLICATION_VERSION_STRING;

    IxaUpdateToolApplication();
    ~IxaUpdateToolApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    // This is installed as JUCE's current logger from construction until the destructor clears it.
    std::unique_ptr<AppLogger> logger;
    // It is created in initialise and reset in shutdown; while it exists, quit requests go through
    // it.
    std::unique_ptr<MainWindow> mainWindow;
};
