// The log file writer: time text, header, trimming at start, and whole lines from many threads.
#include "AppLogger.h"
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>

namespace
{
// The size limit for trimming, 128 KiB in bytes.
constexpr size_t maxInitialSize = 131072;

// Day and hour without leading zero, three-letter English month, 24-hour clock.
const std::string timePattern = "(?:[1-9]|[12][0-9]|3[01]) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                "[0-9]{4} (?:[0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]";

// The header JUCE's file logger appends at every start, with the 12-hour start time.
const std::regex headerPattern("\r\n\\*{58}\r\nLog initialized\r\nLog started: "
                               "([1-9]|[12][0-9]|3[01]) [A-Z][a-z]{2} [0-9]{4} ([1-9]|1[0-2]):[0-5][0-9]:[0-5][0-9](am|pm)"
                               "\r\n\r\n");

// Builds exactly size bytes from numbered CR LF lines; the last line is cut wherever size falls,
// so the text need not end at a line end.
std::string numberedLines(size_t size)
{
    std::string text;

    for (int i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i) + " of an earlier run\r\n";

    text.resize(size);
    return text;
}
} // namespace

// juce::Time counts months from zero, so month 2 is March and month 11 is December. Day and hour
// drop their leading zero while minutes and seconds keep two digits, so hour 0 gives "0:00:00".
TEST(AppLoggerTest, TimeTextHasNoLeadingZeroInDayOrHour)
{
    struct Case
    {
        juce::Time time;
        juce::String expected;
    };
    const Case cases[] = {
        { juce::Time(2024, 2, 5, 9, 7, 3), "5 Mar 2024 9:07:03" },
        { juce::Time(2024, 11, 31, 23, 59, 59), "31 Dec 2024 23:59:59" },
        { juce::Time(2025, 0, 1, 0, 0, 0), "1 Jan 2025 0:00:00" },
        { juce::Time(2026, 9, 10, 12, 30, 5), "10 Oct 2026 12:30:05" },
        { juce::Time(2026, 5, 9, 13, 0, 40), "9 Jun 2026 13:00:40" },
    };

    for (const auto& c : cases)
        EXPECT_EQ(AppLogger::timeText(c.time), c.expected);
}

// The log's folders do not exist yet, so the logger must create them. The pattern must match the
// whole file as exactly two runs, each one header followed by one line, so nothing else may be
// written.
TEST(AppLoggerTest, EveryStartAppendsTheHeaderAndLinesEndInCrLf)
{
    IxaAppTest::TemporaryFolder folder;
    const std::string path = folder.path() + "/IxaAudio/Ixa Update Tool/IxaAudio-log.txt";

    for (int run = 0; run < 2; ++run)
    {
        AppLogger logger(juce::File(path), "Log initialized");
        AppLogger::log("Ixa Update Tool 2.0.3");
    }

    const std::regex runPattern("(\r\n\\*{58}\r\nLog initialized\r\nLog started: [^\r\n]+\r\n\r\n" + timePattern
                                + " Ixa Update Tool 2\\.0\\.3\r\n){2}");
    const auto text = IxaAppTest::readFile(path);
    EXPECT_TRUE(std::regex_match(text, runPattern)) << text;
    EXPECT_TRUE(std::regex_search(text, headerPattern)) << text;
}

// log() is static and writes only while an AppLogger exists; lines logged before or after its
// lifetime must leave the file unchanged.
TEST(AppLoggerTest, LinesLoggedWithoutALoggerAreDropped)
{
    IxaAppTest::TemporaryFolder folder;
    const juce::File file(folder.path() + "/log.txt");

    AppLogger::log("before any logger");
    {
        AppLogger logger(file, "Log initialized");
        AppLogger::log("while it lives");
    }
    const auto whileAlive = IxaAppTest::readFile(file.getFullPathName().toStdString());
    AppLogger::log("after it has gone");

    EXPECT_EQ(IxaAppTest::readFile(file.getFullPathName().toStdString()), whileAlive);
    EXPECT_EQ(whileAlive.find("before any logger"), std::string::npos);
    EXPECT_NE(whileAlive.find(" while it lives\r\n"), std::string::npos);
}

// A file of up to 131072 bytes is kept whole. A larger one keeps only its last 131072 bytes,
// starting at their first CR or LF. In every case exactly one header follows the kept text.
TEST(AppLoggerTest, AFileOver128KiBIsCutToItsLast128KiBFromTheFirstLineEnd)
{
    struct Case
    {
        const char* what;
        size_t size;
    };
    const Case cases[] = {
        { "much smaller", 1000 },
        { "exactly the limit", maxInitialSize },
        { "one byte over", maxInitialSize + 1 },
        { "far over", 3 * maxInitialSize + 12345 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        IxaAppTest::TemporaryFolder folder;
        const std::string path = folder.path() + "/log.txt";
        const auto earlier = numberedLines(c.size);
        juce::File(path).replaceWithData(earlier.data(), earlier.size());

        {
            AppLogger logger(juce::File(path), "Log initialized");
        }

        std::string kept = earlier;

        if (earlier.size() > maxInitialSize)
        {
            const auto tail = earlier.substr(earlier.size() - maxInitialSize);
            kept = tail.substr(tail.find_first_of("\r\n"));
        }

        const auto text = IxaAppTest::readFile(path);
        ASSERT_GE(text.size(), kept.size());
        EXPECT_EQ(text.substr(0, kept.size()), kept);
        EXPECT_TRUE(std::regex_match(text.substr(kept.size()), headerPattern)) << text.substr(kept.size());
    }
}

// Eight threads log 200 lines each, padded with 500 dashes so that lines not written whole would
// be likely to mix. Every line must match as a whole, and every message must appear exactly once.
TEST(AppLoggerTest, LinesFromSeveralThreadsNeverInterleave)
{
    IxaAppTest::TemporaryFolder folder;
    const std::string path = folder.path() + "/log.txt";
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    const juce::String padding = juce::String::repeatedString("-", 500);

    {
        AppLogger logger(juce::File(path), "Log initialized");
        std::vector<std::thread> threads;

        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([t, &padding] {
                for (int i = 0; i < linesPerThread; ++i)
                    AppLogger::log("thread " + juce::String(t) + " line " + juce::String(i) + " " + padding);
            });

        for (auto& thread : threads)
            thread.join();
    }

    const std::regex linePattern(timePattern + " (thread [0-9]+ line [0-9]+ -{500})");
    std::set<std::string> messages;
    int lineCount = 0;
    const auto text = IxaAppTest::readFile(path);
    // The header ends with the file's first blank line, "\r\n\r\n", so what follows it holds only
    // logged lines.
    const auto body = text.substr(text.find("\r\n\r\n") + 4);
    size_t start = 0;

    // Walks the lines ended by CR LF; any text after the last CR LF is not visited, and the check
    // on start below catches it.
    for (size_t end = body.find("\r\n"); end != std::string::npos; start = end + 2, end = body.find("\r\n", start))
    {
        std::smatch match;
        const auto line = body.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(line, match, linePattern)) << line.substr(0, 80);
        messages.insert(match[1]);
        ++lineCount;
    }

    EXPECT_EQ(start, body.size()) << "the file ends with a whole line";
    EXPECT_EQ(lineCount, threadCount * linesPerThread);
    // As many distinct messages as lines means none was lost, repeated or merged with another.
    EXPECT_EQ(messages.size(), size_t(threadCount * linesPerThread));
}
