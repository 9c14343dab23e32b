/*
 * Fetches the library's report into a zeroed buffer and cuts it with libraryText. The summary
 * comes from ReportText::summary, given two lambdas that query the device count and properties
 * through the same handle.
 */
#include "LibraryReport.h"

#include "Cwrapper.h"
#include "LibraryText.h"
#include "ReportText.h"

#include <vector>

// Only the opening words are matched, so whatever follows the parenthesis does not matter.
bool LibraryReport::isTooShortNote(const juce::String& text)
{
    return text.startsWith("Output string too short (");
}

LibraryReport LibraryReport::fetch(void* deviceHandle)
{
    // The buffer is zero-filled, so the text always ends at a zero byte or the reported length,
    // whichever comes first.
    std::vector<char> buffer(static_cast<size_t>(bufferSize), 0);
    LibraryReport report;
    report.result = IxaAudio_GetReport(deviceHandle, buffer.data(), bufferSize, &report.length);
    report.text = libraryText(buffer.data(), bufferSize, report.length);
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
