// The handle's error text: kept as it comes until it is fetched, bounded so that failures
// that never stop cannot make it grow without end.
#include "Cwrapper.h"
#include "ErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using IxaAudio::ErrorText;

const std::string notice = "Error text full, later lines dropped\n";
constexpr size_t bound = 65536;
const size_t room = bound - notice.size(); // for the lines before the notice

// `count` lines of `length` characters each, the line end included.
std::string lines(size_t count, size_t length, char filler = 'e')
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::string(length - 1, filler) + "\n";
    return text;
}

// Long texts are told apart by their length and their end.
std::string describe(const std::string& text)
{
    return std::to_string(text.size()) + " bytes ending in \"" + text.substr(text.size() - std::min<size_t>(text.size(), 60)) + "\"";
}

// Lines of 100 characters and a last, shorter one that fill the room exactly.
const std::string fullRoom = lines(room / 100, 100) + lines(1, room % 100, 'f');

struct TextCase
{
    const char* name;
    std::vector<std::string> pieces; // appended in this order
    std::string expected;
    int expectedLength; // in characters
};

TEST(ErrorText, KeepsWholeLinesUpToTheBoundThenOneNotice)
{
    const TextCase cases[] = {
        { "lines and pieces of lines well under the bound",
          { "Timeout, ", "3", " bytes received\n", "a2 \n", "GetDeviceProperties failed, wrong type",
            "GetReport: internal error: \xc3\xa9\n" },
          "Timeout, 3 bytes received\na2 \nGetDeviceProperties failed, wrong typeGetReport: internal error: \xc3\xa9\n",
          97 }, // 98 bytes: the last character takes two
        { "lines that fill the room exactly", { fullRoom }, fullRoom, static_cast<int>(room) },
        { "one more line", { fullRoom, "x\n" }, fullRoom + notice, static_cast<int>(bound) },
        { "a line in pieces crossing the bound goes whole",
          { lines(room / 100, 100), "GetSampleRate failed for device 1", " with result ", std::string(60, '0'), "\n" },
          lines(room / 100, 100) + notice, static_cast<int>(room / 100 * 100 + notice.size()) },
        { "a line without its end joins the one that crosses",
          { lines(room / 100, 100), "GetDeviceProperties failed, wrong type", std::string(80, 'x') + "\n" },
          lines(room / 100, 100) + notice, static_cast<int>(room / 100 * 100 + notice.size()) },
        { "nothing after the notice", { fullRoom, "x\n", "y\n", "z", "\n" }, fullRoom + notice, static_cast<int>(bound) },
        { "one text far past the bound", { lines(100000, 4) }, lines(room / 4, 4) + notice,
          static_cast<int>(room / 4 * 4 + notice.size()) },
    };

    for (const auto& c : cases)
    {
        ErrorText text;
        for (const auto& piece : c.pieces)
            text << juce::String::fromUTF8(piece.data(), static_cast<int>(piece.size()));

        const auto kept = text.toString().toStdString();
        EXPECT_TRUE(kept == c.expected) << c.name << ": " << describe(kept) << ", not " << describe(c.expected);
        EXPECT_EQ(text.length(), c.expectedLength) << c.name;
        EXPECT_EQ(text.isEmpty(), c.expected.empty()) << c.name;

        // Cleared, it starts again with the whole room.
        text.clear();
        EXPECT_TRUE(text.isEmpty()) << c.name;
        text << juce::String(fullRoom) << "x\n";
        EXPECT_TRUE(text.toString().toStdString() == fullRoom + notice) << c.name << ": " << describe(text.toString().toStdString());
    }
}

TEST(ErrorText, BoundHoldsThroughTheExportAndRestartsOnceFetched)
{
    void* handle = IxaAudio_GetHandle();
    ASSERT_NE(handle, nullptr);

    // No devices counted: every request for a property fails with a line of its own.
    const std::string line = "Device number 5 out of range, max: 0\n";
    int value = 0;
    for (int call = 0; call < 2 * static_cast<int>(bound / line.size()); ++call)
        ASSERT_EQ(IxaAudio_GetDeviceProperties(handle, 5, 0, 0, &value), 1);

    std::string expected;
    while (expected.size() + line.size() <= room)
        expected += line;
    expected += notice;

    std::vector<char> buffer(2 * bound);
    const int length = IxaAudio_GetError(handle, buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_EQ(length, static_cast<int>(expected.size()));
    const std::string handedOut(buffer.data(), static_cast<size_t>(std::max(length, 0)));
    EXPECT_TRUE(handedOut == expected) << describe(handedOut) << ", not " << describe(expected);
    EXPECT_EQ(IxaAudio_GetError(handle, buffer.data(), static_cast<int>(buffer.size())), 0);

    ASSERT_EQ(IxaAudio_GetDeviceProperties(handle, 5, 0, 0, &value), 1);
    ASSERT_EQ(IxaAudio_GetError(handle, buffer.data(), static_cast<int>(buffer.size())), static_cast<int>(line.size()));
    EXPECT_EQ(std::string(buffer.data(), line.size()), line);

    IxaAudio_DeleteHandle(handle);
}

} // namespace
