// The grey in-window menu bar and drop-down menu of the main window.
#pragma once

#include "IxaUpdateToolApplication.h"

// Nested in IxaUpdateToolApplication. Besides the black label text set in its constructor, it
// overrides only the four menu-drawing hooks below, so all other drawing stays that of
// LookAndFeel_V4.
class IxaUpdateToolApplication::CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override = default;

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent& menuBar) override;
    void drawMenuBarItem(juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                         juce::MenuBarComponent& menuBar) override;

    // Packed ARGB values with full alpha, turned into juce::Colour where they are drawn; this one
    // fills the menu bar, the popup and unhighlighted items.
    static constexpr juce::uint32 lightGrey = 0xffd3d3d3;
    // The fill behind the item under the mouse or highlighted, where the text switches to white.
    static constexpr juce::uint32 darkGrey = 0xff555555;
};
