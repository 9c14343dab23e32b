// The upload of a power-supply processor through the extension channel: setup part 6 on
// subaddress 0x71 chooses the command, transfers on 0x72 carry the guard bytes, the data
// and the checksum.
#pragma once

#include "Upload.h"

namespace IxaSim
{

class PowerSupplyUpload
{
public:
    // A setup part 6 with this value. powerState is the speaker's power status byte: the
    // upload starts only while the speaker is switched off.
    bool setup(std::uint16_t value, std::uint8_t powerState);
    // A read on 0x72 (the one-byte entry read); nullopt when no supply is selected.
    std::optional<std::vector<std::uint8_t>> read(std::size_t wanted) const;
    // A write on 0x72.
    UploadReply write(const std::vector<std::uint8_t>& data);

    bool loading() const { return step == Step::loading || step == Step::ending; }

private:
    enum class Supply { none, primary, secondary };
    enum class Step { idle, selected, started1, guard1, started2, guard2, loading, ending };

    Supply supply = Supply::none;
    Step step = Step::idle;
    int target = -1; // 2-5
    std::uint8_t checksum = 0;
    std::vector<std::uint8_t> image;
};

} // namespace IxaSim
