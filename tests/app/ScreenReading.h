// Reads texts off the program's windows: this process renders what the window would show
// with the text expected there, through the same JUCE on the same X server and fonts, and
// compares it pixel by pixel with a screenshot. A different text differs in many pixels.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace IxaAppTest
{

// A label of the main page (font 15, black text, no background) with this text, drawn in
// black on white.
juce::Image referenceLabel(const juce::String& text, juce::Rectangle<int> bounds, juce::Justification justification);

// Pixels of the label's place in the main page's content that differ from the reference's
// text laid over the page's background: black ink of coverage a turns white into 255 (1 - a)
// and the background grey b of that row (read at x 10) into b (1 - a).
int labelPixelsUnlike(const juce::Image& content, juce::Rectangle<int> bounds, const juce::Image& reference);

// A message box as JUCE's default look and feel draws it: the icon, the title and the
// message, and one button per entry of `buttons`, as juce::AlertWindow::showMessageBox and
// showOkCancelBox make them.
juce::Image referenceBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                         const juce::StringArray& buttons);

// Pixels that differ between a screenshot of a box and its reference, leaving out a margin
// of `inset` pixels (the rounded corners show whatever lies behind the box); every pixel
// when the sizes differ.
int boxPixelsUnlike(const juce::Image& shot, const juce::Image& reference, int inset = 3);

// A screenshot of one window (ImageMagick's import) into `path`; an invalid image when it
// could not be taken.
juce::Image windowShot(unsigned long window, const std::string& path);

} // namespace IxaAppTest
