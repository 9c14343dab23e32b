// The loader-stream code load of a DSP or controller: 0x60, 0x61, 0x62 length, 0x63
// offset, 0x64 parts, 0x65 end.
#pragma once

#include "Upload.h"

namespace IxaSim
{

class LdrUpload
{
public:
    static bool handles(std::uint8_t subaddress) { return subaddress >= 0x60 && subaddress <= 0x65; }

    UploadReply handle(std::uint8_t subaddress, const std::vector<std::uint8_t>& data);

    // True from the offset command until the end: the target's old image is being overwritten.
    bool loading() const { return step == Step::loading; }
    std::uint32_t offset() const { return loadOffset; }

private:
    enum class Step { idle, started1, started2, lengthKnown, loading };

    Step step = Step::idle;
    std::uint32_t announcedLength = 0;
    std::uint32_t loadOffset = 0;
    std::vector<std::uint8_t> image;
};

} // namespace IxaSim
