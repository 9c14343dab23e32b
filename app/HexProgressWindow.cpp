/*
 * Runs one Intel-HEX upload on the progress window. run() asks the owner for an upload context for
 * the stored device, with progress routed to setProgress, then sends the image to the target part.
 */
#include "HexProgressWindow.h"

UserInterface::HexProgressWindow::HexProgressWindow(UserInterface& creator, const juce::String& title,
                                                    const juce::MemoryBlock& imageToSend, void* handle, int index,
                                                    int processor)
    : ProgressWindow(title),
      owner(creator),
      image(imageToSend),
      deviceHandle(handle),
      deviceIndex(index),
      target(processor)
{
}

void UserInterface::HexProgressWindow::run()
{
    uploadHexImage(owner.uploadContext(deviceHandle, deviceIndex, [this](double value) { setProgress(value); }),
                   image, target);
}
