// Text that the library writes into a caller's buffer (error text, report): the first
// `length` bytes at the most, up to a zero byte, each byte one character. The library
// adds no terminator of its own, and a length beyond the buffer or below 0 is cut to it.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

inline juce::String libraryText(const char* buffer, int bufferSize, int length)
{
    std::vector<juce::juce_wchar> characters;

    for (int i = 0; i < juce::jlimit(0, bufferSize, length) && buffer[i] != 0; ++i)
        characters.push_back(static_cast<unsigned char>(buffer[i]));

    characters.push_back(0);
    return juce::String(juce::CharPointer_UTF32(characters.data()));
}
