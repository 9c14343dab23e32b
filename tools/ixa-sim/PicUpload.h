// The Intel-HEX upload of a PIC processor (the speaker's, at 0x5A-0x5D, or the ZQT's, at
// 0xDA-0xDD): two start commands, parts of 1-8 bytes folded into a running check byte,
// and an end that compares the host's check byte with the device's.
#pragma once

#include "Upload.h"

namespace IxaSim
{

class PicUpload
{
public:
    PicUpload(std::uint8_t firstSubaddress, std::string kind) : first(firstSubaddress), kind(std::move(kind)) {}

    bool handles(std::uint8_t subaddress) const { return subaddress >= first && subaddress <= first + 3; }

    UploadReply handle(std::uint8_t subaddress, const std::vector<std::uint8_t>& data);

    // True from the second start command until the end.
    bool loading() const { return step == Step::loading; }

private:
    enum class Step { idle, started1, loading };

    std::uint8_t first;
    std::string kind;
    Step step = Step::idle;
    std::uint8_t runningCheck = 0xFF;
    std::vector<std::uint8_t> image;
};

} // namespace IxaSim
