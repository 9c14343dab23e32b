// Small helpers for expected texts and for timing what the library does.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>

namespace IxaTest
{

// The lines, each ended by "\n".
inline std::string joinLines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// How often `part` occurs in `text`, overlaps included.
inline int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

inline bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The simulated chain stamps a frame when it has read it, which puts a little jitter
// between a wait of the library and the times the chain reports.
constexpr double waitSlackMs = 2.0;

// The lines that every bus request leaves when no port is open (through Write).
inline const std::string noPortWriteLines = "Port not open\nWrite Error with result: 5\nWrite Error: No reply\n"
                                            "Got message for address 0 subaddress 0 Data: \n";

} // namespace IxaTest
