/*
 * Writes the trace file line by line, stamping each line with the milliseconds and microseconds
 * since the simulator started and showing bytes as space-separated lowercase hex. With an empty
 * path no file is opened, and every line is skipped.
 */
#include "Trace.h"

#include <algorithm>
#include <stdexcept>

namespace IxaSim
{

Trace::Trace(const std::string& path, std::int64_t startUs) : startUs(startUs)
{
    if (path.empty())
        return;
    file.reset(std::fopen(path.c_str(), "w"));
    if (! file)
        throw std::runtime_error("cannot write the trace file " + path);
}

std::string Trace::hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes)
    {
        if (! text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

void Trace::line(const char* kind, const std::string& text, std::int64_t atUs)
{
    if (! file)
        return;
    // Times before the start are clamped to zero; e.g. 1234567 us elapsed prints as 1234.567.
    const auto elapsedUs = std::max<std::int64_t>(atUs - startUs, 0);
    std::fprintf(file.get(), "%lld.%03lld %s %s\n", static_cast<long long>(elapsedUs / 1000),
                 static_cast<long long>(elapsedUs % 1000), kind, text.c_str());
    std::fflush(file.get()); // readers follow the trace while the simulator runs
}

} // namespace IxaSim
