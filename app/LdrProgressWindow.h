// Sends a loader-stream (LDR) image to one device behind a modal progress window.
#pragma once

#include "ProgressWindow.h"
#include "UserInterface.h"

class UserInterface::LdrProgressWindow : public ProgressWindow
{
public:
    // `image` stays the caller's; the worker pads it in place to whole 64-byte chunks.
    LdrProgressWindow(UserInterface& owner, const juce::String& title, juce::MemoryBlock& image, int startAddress,
                      void* deviceHandle, int deviceIndex);

    void run() override;

private:
    UserInterface& owner;
    juce::MemoryBlock& image;
    const int startAddress;
    void* const deviceHandle;
    const int deviceIndex;
};
