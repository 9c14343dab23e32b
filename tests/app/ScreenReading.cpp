/*
 * Renders reference pictures in this process, a label drawn black on white and a message box drawn
 * by the default look and feel, and counts the pixels in which a screenshot or the main page's
 * content departs from them. Label counts use one channel and scale the reference's ink by each
 * row's background grey. Box counts allow a small difference per channel and skip an edge margin.
 * Callers get raw counts and choose their own threshold.
 */
#include "ScreenReading.h"

#include "AppTestSupport.h"

#include <memory>

namespace IxaAppTest
{
namespace
{
// Takes the green channel alone as the grey level of a pixel.
int grey(juce::Colour colour)
{
    return colour.getGreen();
}

// The box's focused button is drawn a little more saturated than the reference's, by up
// to 7 in a channel; text drawn or missing differs by far more.
bool alike(juce::Colour a, juce::Colour b)
{
    // For example (200, 100, 50) and (207, 93, 50) are alike, while a red differing by 9 would not
    // be.
    constexpr int tolerance = 8;
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace

juce::Image referenceLabel(const juce::String& text, juce::Rectangle<int> bounds, juce::Justification justification)
{
    juce::Label label;
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(justification);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setText(text, juce::dontSendNotification);
    label.setSize(bounds.getWidth(), bounds.getHeight());

    juce::Image image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    label.paintEntireComponent(g, false);
    return image;
}

int labelPixelsUnlike(const juce::Image& content, juce::Rectangle<int> bounds, const juce::Image& reference)
{
    int unlike = 0;

    for (int y = 0; y < bounds.getHeight(); ++y)
    {
        const int background = grey(content.getPixelAt(10, bounds.getY() + y));

        for (int x = 0; x < bounds.getWidth(); ++x)
        {
            // Integer scaling: a reference grey of 128 on a row background of 200 expects 128 *
            // 200 / 255 = 100, so a content value of 103 still matches and 104 counts as unlike.
            const int expected = grey(reference.getPixelAt(x, y)) * background / 255;

            if (std::abs(grey(content.getPixelAt(bounds.getX() + x, bounds.getY() + y)) - expected) > 3)
                ++unlike;
        }
    }

    return unlike;
}

juce::Image referenceBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                         const juce::StringArray& buttons)
{
    // Out-of-range entries of a StringArray read as empty strings, so a list of fewer than three
    // buttons leaves the remaining texts empty; the window is owned here and freed on return.
    std::unique_ptr<juce::AlertWindow> box(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        title, message, buttons[0], buttons[1], buttons[2], icon, buttons.size(), nullptr));

    juce::Image image(juce::Image::RGB, box->getWidth(), box->getHeight(), true);
    juce::Graphics g(image);
    box->paintEntireComponent(g, false);
    return image;
}

int boxPixelsUnlike(const juce::Image& shot, const juce::Image& reference, int inset)
{
    // A failed or missized screenshot thus counts as wholly unlike: a 300 by 150 reference gives
    // 45000.
    if (! shot.isValid() || shot.getBounds() != reference.getBounds())
        return reference.getWidth() * reference.getHeight();

    int unlike = 0;

    for (int y = inset; y < reference.getHeight() - inset; ++y)
        for (int x = inset; x < reference.getWidth() - inset; ++x)
            if (! alike(shot.getPixelAt(x, y), reference.getPixelAt(x, y)))
                ++unlike;

    return unlike;
}

juce::Image windowShot(unsigned long window, const std::string& path)
{
    if (runCommand({ "import", "-window", std::to_string(window), path }).exitCode != 0)
        return {};

    return juce::ImageFileFormat::loadFrom(juce::File(path));
}

} // namespace IxaAppTest
