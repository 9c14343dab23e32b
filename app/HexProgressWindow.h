// Checks an Intel-HEX image and sends it to one processor of a speaker behind a modal
// progress window.
#pragma once

#include "ProgressWindow.h"
#include "UserInterface.h"

class UserInterface::HexProgressWindow : public ProgressWindow
{
public:
    // `target` is the processor, 0-5, as the library's part number.
    HexProgressWindow(UserInterface& owner, const juce::String& title, const juce::MemoryBlock& image,
                      void* deviceHandle, int deviceIndex, int target);

    void run() override;

private:
    UserInterface& owner;
    const juce::MemoryBlock& image;
    void* const deviceHandle;
    const int deviceIndex;
    const int target;
};
