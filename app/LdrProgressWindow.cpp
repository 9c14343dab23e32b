/*
 * Runs the LDR upload on the progress window's worker thread. It hands uploadLdrImage the owner's
 * upload context for this device, with a callback that moves the progress bar, plus the image and
 * start address.
 */
#include "LdrProgressWindow.h"

UserInterface::LdrProgressWindow::LdrProgressWindow(UserInterface& creator, const juce::String& title,
                                                    juce::MemoryBlock& imageToSend, int loadOffset, void* handle,
                                                    int index)
    : ProgressWindow(title),
      owner(creator),
      image(imageToSend),
      startAddress(loadOffset),
      deviceHandle(handle),
      deviceIndex(index)
{
}

void UserInterface::LdrProgressWindow::run()
{
    // The progress callback is invoked on the worker thread.
    uploadLdrImage(owner.uploadContext(deviceHandle, deviceIndex, [this](double value) { setProgress(value); }),
                   image, startAddress);
}
