/*
 * Builds every path the program reads or writes from the platform's special locations and the
 * environment, recomputing each one at every call. A program folder under the user's
 * application-data directory holds the log, the user settings and the write probe. The all-users
 * settings sit under the first absolute entry of XDG_CONFIG_DIRS. The firmware folder is located
 * relative to the running executable.
 */
#include "AppFolders.h"

#include <cstdlib>

namespace AppFolders
{
namespace
{
constexpr const char* makerFolderName = "IxaAudio";
constexpr const char* programFolderName = "Ixa Update Tool";
constexpr const char* settingsFileName = "Ixa Update Tool.settings";

juce::File programFolderIn(const juce::File& configFolder)
{
    return configFolder.getChildFile(makerFolderName).getChildFile(programFolderName);
}

// The XDG rule for system-wide settings: relative entries are not valid and are passed over.
juce::File firstSystemConfigFolder()
{
    const auto* dirs = std::getenv("XDG_CONFIG_DIRS");

    // An unset variable is split as an empty string, so the loop has nothing to try and falls
    // through to /etc/xdg. For example, "etc/xdg:/opt/xdg" skips the relative entry and gives
    // /opt/xdg.
    for (const auto& entry : juce::StringArray::fromTokens(dirs != nullptr ? dirs : "", ":", {}))
        if (juce::File::isAbsolutePath(entry))
            return juce::File(entry);

    return juce::File("/etc/xdg");
}
} // namespace

juce::File userFolder()
{
    return programFolderIn(juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
}

juce::File logFile()
{
    return userFolder().getChildFile("IxaAudio-log.txt");
}

juce::File userSettingsFile()
{
    return userFolder().getChildFile(settingsFileName);
}

juce::File writeProbeFile()
{
    return userFolder().getChildFile("writetest.tmp");
}

juce::File allUsersSettingsFile()
{
    return programFolderIn(firstSystemConfigFolder()).getChildFile(settingsFileName);
}

juce::File firmwareFolder()
{
    return firmwareFolderFor(juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}

juce::File firmwareFolderFor(const juce::File& executable)
{
    const auto folder = executable.getParentDirectory();
    const auto beside = folder.getChildFile("firmware");
    const auto installed = folder.getChildFile("../share/IxaUpdateTool/firmware");

    // The folder beside the executable wins unless it is missing and the installed share folder
    // exists. When neither exists, the beside path is still returned, so callers always get a path
    // whether or not it exists.
    return ! beside.isDirectory() && installed.isDirectory() ? installed : beside;
}

juce::File desktopFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
}
} // namespace AppFolders
