// The program's settings files in a test's home folder (HOME, and XDG_CONFIG_DIRS set to
// its "xdg" folder): where they are, one written by hand, and a value read back.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace IxaAppTest
{

// Points HOME at `home` and XDG_CONFIG_DIRS at its "xdg" folder: both settings files, and
// every other file the program keeps, then lie within it.
inline void useAsHome(const std::string& home)
{
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home + "/xdg").c_str(), 1);
}

inline std::string userSettingsFile(const std::string& home)
{
    return home + "/.config/IxaAudio/Ixa Update Tool/Ixa Update Tool.settings";
}

inline std::string allUsersSettingsFile(const std::string& home)
{
    return home + "/xdg/IxaAudio/Ixa Update Tool/Ixa Update Tool.settings";
}

// A properties file as a person might write it, laid out unlike the program's own writing:
// a file the program rewrites would change. Names and values go in as they stand.
inline std::string handWrittenSettings(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>";

    for (const auto& [name, value] : values)
        text += "<VALUE name=\"" + name + "\" val=\"" + value + "\"/>";

    return text + "</PROPERTIES>\n";
}

// The value stored under `key` as the file holds it; nothing when the file is no properties
// file or lacks the key.
inline std::optional<std::string> storedSetting(const std::string& file, const std::string& key)
{
    const auto xml = juce::XmlDocument::parse(juce::File(file));

    if (xml == nullptr || ! xml->hasTagName("PROPERTIES"))
        return std::nullopt;

    for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == juce::String(key))
            return value->getStringAttribute("val").toStdString();

    return std::nullopt;
}

} // namespace IxaAppTest
