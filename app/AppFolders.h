// The folders and files of the program: log, settings, firmware and desktop. Each is
// worked out anew at every call from the environment (HOME, XDG_CONFIG_DIRS), so tests
// can point them at a temporary folder.
#pragma once

#include <juce_core/juce_core.h>

namespace AppFolders
{
// ~/.config/IxaAudio/Ixa Update Tool: the log file and the user's settings.
juce::File userFolder();
juce::File logFile();
juce::File userSettingsFile();
// Made and deleted again to learn whether the user's folder is writable.
juce::File writeProbeFile();

// The settings shared by all users: below the first folder of XDG_CONFIG_DIRS, else /etc/xdg.
juce::File allUsersSettingsFile();

// Where the manual update's file chooser starts: "firmware" beside the executable, or, for
// an installed program, ../share/IxaUpdateTool/firmware from the executable's folder.
juce::File firmwareFolder();
juce::File firmwareFolderFor(const juce::File& executable);

// The user's desktop (XDG desktop folder, else ~/Desktop).
juce::File desktopFolder();
} // namespace AppFolders
