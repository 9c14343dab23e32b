#include "LibraryReport.h"

#include "Cwrapper.h"
#include "ReportText.h"

#include <vector>

bool LibraryReport::isTooShortNote(const juce::String& text)
{
    return text.startsWith("Output string too short (");
}

LibraryReport LibraryReport::fetch(void* deviceHandle)
{
    std::vector<char> buffer(static_cast<size_t>(bufferSize), 0);
    LibraryReport report;
    report.result = IxaAudio_GetReport(deviceHandle, buffer.data(), bufferSize, &report.length);

    // Each byte is one character; the text ends early at a zero byte.
    std::vector<juce::juce_wchar> characters;

    for (int i = 0; i < juce::jlimit(0, bufferSize, report.length) && buffer[static_cast<size_t>(i)] != 0; ++i)
        characters.push_back(static_cast<unsigned char>(buffer[static_cast<size_t>(i)]));

    characters.push_back(0);
    report.text = juce::String(juce::CharPointer_UTF32(characters.data()));
    return report;
}

juce::String LibraryReport::summary(void* deviceHandle)
{
    return ReportText::summary(
        [deviceHandle](int& count) { return IxaAudio_GetNumDevices(deviceHandle, &count); },
        [deviceHandle](int deviceIndex, int propertyType, int part, int& value) {
            return IxaAudio_GetDeviceProperties(deviceHandle, deviceIndex, propertyType, part, &value);
        });
}
