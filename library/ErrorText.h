// The handle's accumulated failure lines, kept until the caller fetches them. A caller that
// never fetches them, or a line that never stops talking, must not make the text grow
// without end: past a bound, later lines are dropped and one line says so.
#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <string_view>

namespace IxaAudio
{

class ErrorText
{
public:
    // In characters, the notice included.
    static constexpr int maxLength = 65536;
    static constexpr const char* droppedNotice = "Error text full, later lines dropped\n";

    // A line may arrive in several pieces; it is kept or dropped whole.
    ErrorText& operator<<(const juce::String& piece);
    ErrorText& operator<<(int number);

    bool isEmpty() const { return text.empty(); }
    // Starts a fresh text with a fresh bound.
    void clear();

    juce::String toString() const;
    const char* toRawUTF8() const { return text.c_str(); }
    // In characters, kept as the text grows.
    int length() const { return characters; }

private:
    void appendToLine(std::string_view segment);

    std::string text; // UTF-8
    int characters = 0;
    size_t lineStart = 0; // where the line still open begins, in bytes and characters
    int lineStartCharacters = 0;
    bool full = false;
};

} // namespace IxaAudio
