#include "ReportFile.h"

namespace ReportFile
{
juce::String fileName(juce::Time localTime)
{
    const auto time = localTime.toString(true, true, false, true);
    return "IxaReport-" + time.replaceCharacters(" :", "__") + ".txt";
}

juce::String withCrLf(const juce::String& text)
{
    return text.replace("\r\n", "\n").replace("\n", "\r\n");
}

namespace
{
constexpr size_t streamBufferSize = 16384;

bool writeWhole(const juce::File& file, const juce::String& converted, juce::int64 sizeBefore)
{
    const size_t size = converted.getNumBytesAsUTF8();
    juce::FileOutputStream stream(file, streamBufferSize);

    if (stream.failedToOpen() || ! stream.write(converted.toRawUTF8(), size))
        return false;

    stream.flush();

    // The stream does not report a short write (a full disk), so the size tells.
    return stream.getStatus().wasOk() && file.getSize() == sizeBefore + static_cast<juce::int64>(size);
}

// Puts the desktop back as it was: a file this attempt created goes, one it appended to is
// cut back to its earlier length. Anything that was not a file before is left alone.
void undo(const juce::File& file, bool existed, juce::int64 sizeBefore)
{
    if (! file.existsAsFile())
        return;

    if (! existed)
    {
        file.deleteFile();
        return;
    }

    juce::FileOutputStream stream(file);

    if (! stream.failedToOpen() && stream.setPosition(sizeBefore))
        stream.truncate();
}
} // namespace

bool append(const juce::File& file, const juce::String& text)
{
    // A fresh account often has no desktop folder yet.
    if (file.getParentDirectory().createDirectory().failed())
        return false;

    const bool existed = file.exists();
    const juce::int64 sizeBefore = file.getSize();

    if (writeWhole(file, withCrLf(text), sizeBefore))
        return true;

    undo(file, existed, sizeBefore);
    return false;
}

} // namespace ReportFile
