// The one window of the program: fixed 600 x 400 content below an in-window menu bar.
#pragma once

#include "CustomLookAndFeel.h"
#include "IxaUpdateToolApplication.h"

class IxaUpdateToolApplication::MainWindow : public juce::DocumentWindow
{
public:
    explicit MainWindow(const juce::String& name);
    ~MainWindow() override;

    void closeButtonPressed() override;
    // The content's quit, which waits for an update or report under way.
    void quitWhenIdle();

private:
    std::unique_ptr<CustomLookAndFeel> customLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE(MainWindow)
};
