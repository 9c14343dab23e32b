/*
 * Drives a power-supply upload from two sides: setup values choose a supply and issue commands,
 * and writes on 0x72 carry the guard bytes, the data and the checksum. A full upload runs in this
 * order: selector, start, guard 0x55, second start, guard 0xAA, part command, data writes, end
 * command, checksum write. Each setup command and each write is taken only in the step the one
 * before it left, so the two sides must alternate exactly in this order.
 */
#include "PowerSupplyUpload.h"

#include <array>
#include <utility>

namespace IxaSim
{
namespace
{

constexpr std::uint16_t primarySelector = 0x39;
constexpr std::uint16_t secondarySelector = 0x31;
constexpr std::uint8_t firstGuard = 0x55;
constexpr std::uint8_t secondGuard = 0xAA;
constexpr std::size_t maxPartSize = 64;
constexpr std::uint8_t entryReply = 0x01;

// One row per target. Targets 2 and 3 belong to the primary supply, 4 and 5 to the secondary.
struct Commands
{
    int target;
    std::uint16_t start, part, end; // the second start command is start + 1
    bool primary;
};

constexpr std::array<Commands, 4> commandTable { {
    { 2, 0x08, 0x0A, 0x0B, true },
    { 3, 0x0C, 0x0E, 0x0F, true },
    { 4, 0x10, 0x12, 0x13, false },
    { 5, 0x14, 0x16, 0x17, false },
} };

const Commands* commandsOf(int target)
{
    for (const auto& commands : commandTable)
        if (commands.target == target)
            return &commands;
    return nullptr;
}

} // namespace

bool PowerSupplyUpload::setup(std::uint16_t value, std::uint8_t powerState)
{
    if (value == primarySelector || value == secondarySelector)
    {
        supply = value == primarySelector ? Supply::primary : Supply::secondary;
        step = Step::selected;
        // Selecting clears the target, so commandsOf finds nothing and the second-start, part and
        // end commands fail until a start command is given.
        target = -1;
        return true;
    }
    for (const auto& commands : commandTable)
    {
        if (value != commands.start)
            continue;
        const bool supplyFits = supply == (commands.primary ? Supply::primary : Supply::secondary);
        // Bit 0 of powerState must be clear, so 0x01 refuses the start. A start also needs a
        // supply already selected, and the start must belong to that supply's rows.
        if (! supplyFits || step == Step::idle || (powerState & 1) != 0)
            return false;
        target = commands.target;
        step = Step::started1;
        return true;
    }
    const auto* commands = commandsOf(target);
    if (commands == nullptr)
        return false;
    if (value == commands->start + 1 && step == Step::guard1)
        step = Step::started2;
    else if (value == commands->part && step == Step::guard2)
    {
        step = Step::loading;
        checksum = 0;
        image.clear();
    }
    else if (value == commands->end && step == Step::loading)
        step = Step::ending;
    else
        return false;
    return true;
}

std::optional<std::vector<std::uint8_t>> PowerSupplyUpload::read(std::size_t wanted) const
{
    // Once a supply is selected, any read of at least one byte gets the single entry byte,
    // whatever the step.
    if (supply == Supply::none || wanted == 0)
        return std::nullopt;
    return std::vector<std::uint8_t> { entryReply };
}

UploadReply PowerSupplyUpload::write(const std::vector<std::uint8_t>& data)
{
    switch (step)
    {
        case Step::started1:
            if (data.size() != 1 || data[0] != firstGuard)
                return UploadReply::nak();
            step = Step::guard1;
            return UploadReply::ack();
        case Step::started2:
            if (data.size() != 1 || data[0] != secondGuard)
                return UploadReply::nak();
            step = Step::guard2;
            return UploadReply::ack();
        case Step::loading:
            if (data.empty() || data.size() > maxPartSize)
                return UploadReply::nak();
            for (const auto byte : data)
                checksum = static_cast<std::uint8_t>(checksum - byte);
            image.insert(image.end(), data.begin(), data.end());
            return UploadReply::ack();
        case Step::ending:
        {
            if (data.size() != 1)
                return UploadReply::nak();
            // Back to selected rather than idle, so another target of the same supply can be
            // started without selecting again.
            step = Step::selected;
            return UploadReply::end({ "smps", 0, target, std::exchange(image, {}), data[0] == checksum });
        }
        default:
            return UploadReply::nak();
    }
}

} // namespace IxaSim
