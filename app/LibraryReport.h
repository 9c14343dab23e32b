// The library's share of the system report, fetched through IxaAudio_GetReport, and the
// summary read from the same handle.
#pragma once

#include <juce_core/juce_core.h>

struct LibraryReport
{
    // The longest chain (a controller and 13 speakers with a ZQT, every value at its
    // longest) renders 106595 bytes; the rest is margin for a library that grows.
    static constexpr int bufferSize = 256 * 1024;

    int result = 1;      // IxaAudio_GetReport's result: 0 when a text came back
    int length = 0;      // the length it reported
    juce::String text;   // the first `length` bytes, up to a zero byte, one character each

    // A text came back and it is the report: not empty (a null handle gives nothing) and
    // not the library's note that the report did not fit.
    bool succeeded() const { return result == 0 && text.isNotEmpty() && ! isTooShortNote(text); }

    // The line the library sends in place of a report longer than the buffer.
    static bool isTooShortNote(const juce::String& text);

    // Calls IxaAudio_GetReport with a buffer of bufferSize bytes. Blocks for the full
    // refresh of the chain; on the one thread that may use the handle.
    static LibraryReport fetch(void* deviceHandle);

    // ReportText::summary of the chain behind the handle.
    static juce::String summary(void* deviceHandle);
};
