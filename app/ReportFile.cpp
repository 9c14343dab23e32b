#include "ReportFile.h"

namespace ReportFile
{
namespace
{
constexpr size_t streamBufferSize = 16384;
}

juce::String fileName(juce::Time localTime)
{
    const auto time = localTime.toString(true, true, false, true);
    return "IxaReport-" + time.replaceCharacters(" :", "__") + ".txt";
}

juce::String withCrLf(const juce::String& text)
{
    return text.replace("\r\n", "\n").replace("\n", "\r\n");
}

bool append(const juce::File& file, const juce::String& text)
{
    // A fresh account often has no desktop folder yet.
    if (file.getParentDirectory().createDirectory().failed())
        return false;

    const juce::String converted = withCrLf(text);
    const size_t size = converted.getNumBytesAsUTF8();
    const juce::int64 expectedSize = file.getSize() + static_cast<juce::int64>(size);

    {
        juce::FileOutputStream stream(file, streamBufferSize);

        if (stream.failedToOpen() || ! stream.write(converted.toRawUTF8(), size))
            return false;

        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    // The stream does not report a short write (a full disk), so the size tells.
    return file.getSize() == expectedSize;
}

} // namespace ReportFile
