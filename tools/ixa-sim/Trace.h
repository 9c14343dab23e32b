// The trace file: one line per frame or event, "<ms since start> <kind> <hex bytes|text>".
#pragma once

#include "Clock.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace IxaSim
{

class Trace
{
public:
    // An empty path writes nothing.
    Trace(const std::string& path, std::int64_t startUs);

    // Stamped with the time the frame was taken, which its reply's delay counts from.
    void received(const std::vector<std::uint8_t>& bytes, std::int64_t takenUs) { line("RX", hex(bytes), takenUs); }
    void sent(const std::vector<std::uint8_t>& bytes) { line("TX", hex(bytes), nowUs()); }
    void dropped(const std::vector<std::uint8_t>& bytes) { line("DROP", hex(bytes), nowUs()); }
    void event(const std::string& text) { line("EV", text, nowUs()); }

    static std::string hex(const std::vector<std::uint8_t>& bytes);

private:
    void line(const char* kind, const std::string& text, std::int64_t atUs);

    struct FileCloser
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file;
    std::int64_t startUs;
};

} // namespace IxaSim
