// How the port list is made on Linux. SerialPort::getSerialPortPaths() is the one caller
// in the library; tests reach these to list a folder of their own.
#pragma once

#include <juce_core/juce_core.h>

namespace IxaAudio
{

// The ttys of a sysfs tty class folder (/sys/class/tty) that have hardware behind them,
// sorted by name: port name = tty name, port path = /dev/<name>.
juce::StringPairArray serialPortsInTtyClass(const juce::File& ttyClassFolder);

} // namespace IxaAudio
