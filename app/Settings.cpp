#include "Settings.h"

#include "AppFolders.h"

#include <juce_data_structures/juce_data_structures.h>

namespace Settings
{
namespace
{
// The file itself comes from AppFolders: JUCE's own Linux default (~/IxaAudio/...) is not used.
juce::PropertiesFile::Options fileOptions(bool commonToAllUsers)
{
    juce::PropertiesFile::Options options;
    options.commonToAllUsers = commonToAllUsers;
    options.ignoreCaseOfKeyNames = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    return options;
}

// Values are stored with their double quotes spelled out.
juce::String escaped(const juce::String& value)
{
    return value.replace("\"", "&quot;");
}

juce::String unescaped(const juce::String& value)
{
    return value.replace("&quot;", "\"");
}

bool userFolderIsWritable()
{
    const auto probe = AppFolders::writeProbeFile();
    probe.create();
    const bool writable = probe.existsAsFile();
    probe.deleteFile();
    return writable;
}
} // namespace

juce::String read(const juce::String& key)
{
    juce::PropertiesFile allUsers(AppFolders::allUsersSettingsFile(), fileOptions(true));
    juce::PropertiesFile user(AppFolders::userSettingsFile(), fileOptions(false));
    user.setFallbackPropertySet(&allUsers);

    return unescaped(user.getValue(key));
}

void store(const juce::String& key, const juce::String& value)
{
    const bool toUser = userFolderIsWritable();

    if (key.isEmpty())
        return;

    juce::PropertiesFile file(toUser ? AppFolders::userSettingsFile() : AppFolders::allUsersSettingsFile(),
                              fileOptions(! toUser));

    // setValue marks the file changed only when the text differs.
    file.setValue(key, escaped(value));
    file.saveIfNeeded();
}
} // namespace Settings
