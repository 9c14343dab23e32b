/*
 * Appends text to a bounded UTF-8 log, counting characters rather than bytes. Each piece is cut
 * after every newline, and a segment is written only while text plus notice stays within
 * maxLength; otherwise the open line is cut back, the notice ends the text, and later pieces are
 * ignored until clear().
 */
#include "ErrorText.h"

#include <algorithm>

namespace IxaAudio
{

namespace
{
const std::string_view notice(ErrorText::droppedNotice);

int charactersIn(std::string_view utf8)
{
    // Every byte but a continuation byte starts a character.
    return static_cast<int>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
        // For "é", bytes C3 A9, only C3 counts, giving 1.
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}
} // namespace

ErrorText& ErrorText::operator<<(const juce::String& piece)
{
    const std::string_view bytes(piece.toRawUTF8(), piece.getNumBytesAsUTF8());

    for (size_t start = 0; start < bytes.size() && ! full;)
    {
        // With "ab\ncd" the segments are "ab\n" and "cd"; when no newline follows, find's npos is
        // clamped to the last byte.
        const auto end = std::min(bytes.find('\n', start), bytes.size() - 1) + 1;
        appendToLine(bytes.substr(start, end - start));
        start = end;
    }

    return *this;
}

ErrorText& ErrorText::operator<<(int number)
{
    return *this << juce::String(number);
}

void ErrorText::appendToLine(std::string_view segment)
{
    const int segmentCharacters = charactersIn(segment);

    if (characters + segmentCharacters > maxLength - static_cast<int>(notice.size()))
    {
        // The line that would cross the bound goes whole, with what it had so far.
        text.resize(lineStart);
        text += notice;
        characters = lineStartCharacters + static_cast<int>(notice.size());
        full = true;
        return;
    }

    text += segment;
    characters += segmentCharacters;

    if (segment.back() == '\n')
    {
        lineStart = text.size();
        lineStartCharacters = characters;
    }
}

void ErrorText::clear()
{
    *this = ErrorText();
}

juce::String ErrorText::toString() const
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace IxaAudio
