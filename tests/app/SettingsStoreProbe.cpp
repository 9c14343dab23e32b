// Stores one setting as the program does: "SettingsStoreProbe KEY VALUE". The settings
// tests run it as an unprivileged user, for whom file permissions hold.
#include "Settings.h"

#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juce;
    Settings::store(juce::String::fromUTF8(argv[1]), juce::String::fromUTF8(argv[2]));
    return 0;
}
