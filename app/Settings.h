// The program's settings: one XML properties file of the user, with the all-users file
// behind it. A settings file that cannot be read or written never stops the program.
#pragma once

#include <juce_core/juce_core.h>

namespace Settings
{
// The value stored for the key in the user's file, else in the all-users file, else the
// empty text. An unreadable, empty or broken file reads as empty; nothing is created.
juce::String read(const juce::String& key);

// Stores the value in the user's file, or in the all-users file when the user's folder is
// not writable; an empty key stores nothing. A value equal to the stored one leaves the
// file untouched; a changed file is written before the call returns. Failures are silent.
void store(const juce::String& key, const juce::String& value);
} // namespace Settings
