#include "MainWindow.h"

#include "JuceUserPrompts.h"
#include "UserInterface.h"

IxaUpdateToolApplication::MainWindow::MainWindow(const juce::String& name)
    : juce::DocumentWindow(name, juce::Colour(CustomLookAndFeel::lightGrey),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      customLookAndFeel(std::make_unique<CustomLookAndFeel>())
{
    setLookAndFeel(customLookAndFeel.get());
    setUsingNativeTitleBar(true);

    // The window hands the keyboard focus to its content, so that the content's keys
    // (Ctrl+L, any key back to the main page) work as soon as the window is active.
    setWantsKeyboardFocus(false);

    auto* userInterface = new UserInterface(std::make_unique<JuceUserPrompts>(), std::make_unique<ClockWaits>());
    setContentOwned(userInterface, true);
    setMenuBar(userInterface, getLookAndFeel().getDefaultMenuBarHeight());

    // The menu bar takes its height from the content, so the window grows by it.
    centreWithSize(getWidth(), getHeight() + juce::LookAndFeel::getDefaultLookAndFeel().getDefaultMenuBarHeight());
    setVisible(true);
}

IxaUpdateToolApplication::MainWindow::~MainWindow()
{
    setLookAndFeel(nullptr);
    customLookAndFeel = nullptr;
}

void IxaUpdateToolApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void IxaUpdateToolApplication::MainWindow::quitWhenIdle()
{
    if (auto* userInterface = dynamic_cast<UserInterface*>(getContentComponent()))
        userInterface->quitWhenIdle();
    else
        juce::JUCEApplication::quit();
}
