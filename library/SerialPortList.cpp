// The port list: the serial devices that sysfs shows with hardware behind them, or,
// when IXA_SERIAL_PORTS is set, exactly the ports it names (simulated chains and tests).
#include "SerialPortList.h"
#include "SerialPort.h"

#include <cstdlib>

namespace IxaAudio
{

namespace
{
const char* const portListVariable = "IXA_SERIAL_PORTS";
const char* const ttyClassFolder = "/sys/class/tty";
constexpr int maxPathLength = 511;  // characters, without the terminating zero
constexpr int maxNameLength = 1023;

bool isPlainAscii(const juce::String& text)
{
    for (auto character : text)
        if (character < 1 || character > 127)
            return false;

    return true;
}

// Pairs that would not cross the interface as ASCII within its limits are left out.
void addPort(juce::StringPairArray& ports, const juce::String& name, const juce::String& path)
{
    if (name.isEmpty() || path.isEmpty() || name.length() > maxNameLength || path.length() > maxPathLength
        || ! isPlainAscii(name) || ! isPlainAscii(path))
        return;

    ports.set(name, path); // a name already present keeps its place and key, with the new path
}

// Entries separated by ':', each NAME=PATH or a bare PATH named by its last component.
juce::StringPairArray portsFromVariable(const juce::String& value)
{
    juce::StringPairArray ports(true);

    for (const auto& entry : juce::StringArray::fromTokens(value, ":", {}))
    {
        if (entry.containsChar('='))
            addPort(ports, entry.upToFirstOccurrenceOf("=", false, false),
                    entry.fromFirstOccurrenceOf("=", false, false));
        else
            addPort(ports, entry.fromLastOccurrenceOf("/", false, false), entry);
    }

    return ports;
}

// A tty with a device behind it, except the placeholders that the serial core registers
// for legacy UARTs that are not fitted: their port type reads 0 (unknown).
bool hasHardware(const juce::File& ttyFolder)
{
    if (! ttyFolder.getChildFile("device").exists())
        return false;

    const auto typeFile = ttyFolder.getChildFile("type");
    return ! typeFile.existsAsFile() || typeFile.loadFileAsString().trim() != "0";
}

} // namespace

juce::StringPairArray serialPortsInTtyClass(const juce::File& classFolder)
{
    juce::StringPairArray ports(true);
    juce::StringArray names;

    // The class folder holds symbolic links to the devices, so look for any kind of entry.
    for (const auto& entry : juce::RangedDirectoryIterator(classFolder, false, "*", juce::File::findFilesAndDirectories))
        if (hasHardware(entry.getFile()))
            names.add(entry.getFile().getFileName());

    names.sortNatural();

    for (const auto& name : names)
        addPort(ports, name, "/dev/" + name);

    return ports;
}

juce::StringPairArray SerialPort::getSerialPortPaths()
{
    if (const char* configured = std::getenv(portListVariable))
        return portsFromVariable(configured);

    return serialPortsInTtyClass(juce::File(ttyClassFolder));
}

} // namespace IxaAudio
