/*
 * Paints the main window's menu bar and drop-down menus in two flat greys. Backgrounds are light
 * grey with black text. The item under the mouse, or the highlighted item, gets dark grey with
 * white text. Popup item text is inset on both sides, and any shortcut text is drawn smaller and
 * right-aligned in the same inset area.
 */
#include "CustomLookAndFeel.h"

namespace
{
constexpr int itemTextInset = 10;
constexpr float shortcutFontScale = 0.75f;
}

IxaUpdateToolApplication::CustomLookAndFeel::CustomLookAndFeel()
{
    // Labels default to black text, to read against the light grey backgrounds.
    setColour(juce::Label::textColourId, juce::Colours::black);
}

void IxaUpdateToolApplication::CustomLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(juce::Colour(lightGrey));
}

void IxaUpdateToolApplication::CustomLookAndFeel::drawPopupMenuItem(
    juce::Graphics& g, const juce::Rectangle<int>& area, bool, bool, bool isHighlighted, bool, bool,
    const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable*, const juce::Colour*)
{
    // Separators, ticks, submenus and icons are not drawn: a separator is an empty row.
    g.setColour(juce::Colour(isHighlighted ? darkGrey : lightGrey));
    g.fillRect(area);

    const auto font = getPopupMenuFont();
    // The width is clamped at zero: an item 15 pixels wide, less 20 pixels of insets, would
    // otherwise give a width of -5.
    const auto textArea = area.withTrimmedLeft(itemTextInset)
                              .withWidth(juce::jmax(0, area.getWidth() - 2 * itemTextInset));

    g.setColour(isHighlighted ? juce::Colours::white : juce::Colours::black);
    g.setFont(font);
    // At most one line; drawFittedText squeezes or truncates longer text to fit the inset area.
    g.drawFittedText(text, textArea, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // A 16-pixel menu font gives 12-pixel shortcut text.
        g.setFont(font.withHeight(font.getHeight() * shortcutFontScale));
        g.drawText(shortcutKeyText, textArea, juce::Justification::centredRight, true);
    }
}

void IxaUpdateToolApplication::CustomLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool,
                                                                        juce::MenuBarComponent&)
{
    g.fillAll(juce::Colour(lightGrey));
}

void IxaUpdateToolApplication::CustomLookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height,
                                                                  int itemIndex, const juce::String& itemText,
                                                                  bool isMouseOverItem, bool, bool,
                                                                  juce::MenuBarComponent& menuBar)
{
    if (isMouseOverItem)
    {
        g.fillAll(juce::Colour(darkGrey));
        g.setColour(juce::Colours::white);
    }
    else
    {
        g.setColour(juce::Colours::black);
    }

    g.setFont(getMenuBarFont(menuBar, itemIndex, itemText));
    g.drawText(itemText, 0, 0, width, height, juce::Justification::centred, false);
}
