// The grey menu bar and drop-down menu, drawn into images.
#include "CustomLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// The expected background and highlight greys. allPixels compares them exactly, so a shade that is
// one step off fails.
const juce::Colour lightGrey(0xffd3d3d3);
const juce::Colour darkGrey(0xff555555);

// Red, green and blue may each differ by up to tolerance, but alpha must match exactly. With
// tolerance 24, a pixel of 0x18 grey counts as black and one of 0x30 does not, so only the solid
// body of a glyph is found, not its anti-aliased edges.
bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance && a.getAlpha() == b.getAlpha();
}

// Whether some pixel of the area is (nearly) the colour: the body of a drawn letter.
bool hasPixelNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // Scans row by row and stops at the first match. An empty area yields false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near(image.getPixelAt(x, y), colour, 24))
                return true;

    return false;
}

// Compares exactly, alpha included, so any anti-aliased edge or stray stroke in the area makes it
// false. An empty area yields true.
bool allPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y) != colour)
                return false;

    return true;
}
} // namespace

TEST(CustomLookAndFeelTest, LabelsAreBlackAndBackgroundsLightGrey)
{
    IxaUpdateToolApplication::CustomLookAndFeel lookAndFeel;
    EXPECT_EQ(lookAndFeel.findColour(juce::Label::textColourId), juce::Colours::black);

    juce::MenuBarComponent menuBar;
    // The images start cleared to transparent, so a background that is translucent or misses any
    // pixel fails the exact checks below.
    juce::Image popup(juce::Image::ARGB, 120, 60, true);
    juce::Image bar(juce::Image::ARGB, 120, 24, true);
    {
        juce::Graphics g(popup);
        lookAndFeel.drawPopupMenuBackground(g, 120, 60);
    }
    {
        juce::Graphics g(bar);
        lookAndFeel.drawMenuBarBackground(g, 120, 24, true, menuBar);
    }

    EXPECT_TRUE(allPixels(popup, popup.getBounds(), lightGrey));
    EXPECT_TRUE(allPixels(bar, bar.getBounds(), lightGrey));
}

TEST(CustomLookAndFeelTest, PopupMenuItemIsDarkWithWhiteTextOnlyWhenHighlighted)
{
    struct Case
    {
        const char* what;
        bool isSeparator;
        bool highlighted;
        juce::String text;
        juce::String shortcut;
        juce::Colour background;
        juce::Colour ink;
    };
    // A separator has no text or shortcut, so neither ink check may find ink in its row.
    const Case cases[] = {
        { "plain item", false, false, "Settings", {}, lightGrey, juce::Colours::black },
        { "highlighted item", false, true, "Settings", {}, darkGrey, juce::Colours::white },
        { "item with shortcut", false, false, "Quit", "Ctrl+Q", lightGrey, juce::Colours::black },
        { "highlighted with shortcut", false, true, "Quit", "Ctrl+Q", darkGrey, juce::Colours::white },
        { "separator", true, false, {}, {}, lightGrey, juce::Colours::black },
    };

    IxaUpdateToolApplication::CustomLookAndFeel lookAndFeel;
    // In this 200 by 24 area the margins are 0–10 and 190–200, the text region is 10–70, the gap
    // is 80–130 and the shortcut region is 140–190.
    const juce::Rectangle<int> area(0, 0, 200, 24);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::Image image(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g(image);
            // After the area come: separator, active, highlighted, not ticked, no submenu, text,
            // shortcut, no icon and no text colour override.
            lookAndFeel.drawPopupMenuItem(g, area, c.isSeparator, true, c.highlighted, false, false, c.text,
                                          c.shortcut, nullptr, nullptr);
        }

        // Nothing in the 10-pixel margins on either side.
        EXPECT_TRUE(allPixels(image, { 0, 0, 10, 24 }, c.background));
        EXPECT_TRUE(allPixels(image, { 190, 0, 10, 24 }, c.background));

        // The text at the left, the shortcut at the right, nothing in between.
        EXPECT_EQ(hasPixelNear(image, { 10, 0, 60, 24 }, c.ink), c.text.isNotEmpty());
        EXPECT_EQ(hasPixelNear(image, { 140, 0, 50, 24 }, c.ink), c.shortcut.isNotEmpty());
        // The empty gap shows that the shortcut is right-aligned and not drawn straight after the
        // text.
        EXPECT_TRUE(allPixels(image, { 80, 0, 50, 24 }, c.background));
    }
}

TEST(CustomLookAndFeelTest, MenuBarItemIsDarkWithWhiteTextOnlyUnderTheMouse)
{
    IxaUpdateToolApplication::CustomLookAndFeel lookAndFeel;
    juce::MenuBarComponent menuBar;
    menuBar.setSize(64, 24); // the item's font follows the bar's height

    for (bool mouseOver : { false, true })
    {
        SCOPED_TRACE(mouseOver ? "under the mouse" : "not under the mouse");
        juce::Image image(juce::Image::ARGB, 64, 24, true);
        {
            juce::Graphics g(image);
            // When the item is not under the mouse, it must leave this fill untouched for the
            // exact checks to pass.
            g.fillAll(lightGrey); // the bar's background
            lookAndFeel.drawMenuBarItem(g, 64, 24, 0, "Menu", mouseOver, false, true, menuBar);
        }

        const auto background = mouseOver ? darkGrey : lightGrey;
        const auto ink = mouseOver ? juce::Colours::white : juce::Colours::black;
        // The top two rows and left four columns show that the dark fill reaches the item's edges.
        EXPECT_TRUE(allPixels(image, { 0, 0, 64, 2 }, background));
        EXPECT_TRUE(allPixels(image, { 0, 0, 4, 24 }, background));
        EXPECT_TRUE(hasPixelNear(image, { 12, 4, 40, 16 }, ink)) << "the name, centred";
    }
}
