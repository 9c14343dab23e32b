// The copy of the system report on the user's desktop: one file per minute, named after
// the local time, that later reports of the same minute are appended to.
#pragma once

#include <juce_core/juce_core.h>

namespace ReportFile
{

// "IxaReport-11_Dec_2026_5_07.txt" for 5:07 on 11 December 2026, local time.
juce::String fileName(juce::Time localTime);

// Every line end as CR LF: lone line feeds gain a carriage return, existing CR LF pairs
// stay as they are.
juce::String withCrLf(const juce::String& text);

// Appends the text as UTF-8 without a byte-order mark and with CR LF line ends to the file,
// creating its folder and the file when missing. True when all of it was written; otherwise
// the file is as it was before (a file the attempt created is removed).
bool append(const juce::File& file, const juce::String& text);

} // namespace ReportFile
