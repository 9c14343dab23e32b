/*
 * Steps a loader-stream upload through its commands on subaddresses 0x60 to 0x65, keeping the
 * step, the announced length, the load offset and the bytes received between calls. Each command
 * is accepted only in the step the command before it left, and only with the data size it expects.
 * Anything else gets a nak and leaves the step as it was. The end command hands over the collected
 * image with whether its size matched the announced length, and goes back to idle.
 */
#include "LdrUpload.h"

#include <utility>

namespace IxaSim
{
namespace
{

constexpr std::size_t maxPartSize = 64;

std::uint32_t littleEndian32(const std::vector<std::uint8_t>& data)
{
    // Reads the first four bytes, least significant first: 00 10 00 00 gives 0x1000. Callers check
    // that there are exactly 4 bytes before calling.
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8
           | static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

} // namespace

UploadReply LdrUpload::handle(std::uint8_t subaddress, const std::vector<std::uint8_t>& data)
{
    switch (subaddress)
    {
        // The first start is accepted in any step, so a host can begin again after an upload that
        // broke off.
        case 0x60:
            if (! data.empty())
                return UploadReply::nak();
            step = Step::started1;
            return UploadReply::ack();
        case 0x61:
            if (step != Step::started1 || ! data.empty())
                return UploadReply::nak();
            step = Step::started2;
            return UploadReply::ack();
        case 0x62:
            if (step != Step::started2 || data.size() != 4)
                return UploadReply::nak();
            announcedLength = littleEndian32(data);
            step = Step::lengthKnown;
            return UploadReply::ack();
        case 0x63:
            if (step != Step::lengthKnown || data.size() != 4)
                return UploadReply::nak();
            loadOffset = littleEndian32(data);
            // Bytes from an earlier upload that never ended are dropped only here, when loading
            // begins.
            image.clear();
            step = Step::loading;
            return UploadReply::ack();
        case 0x64:
            if (step != Step::loading || data.empty() || data.size() > maxPartSize)
                return UploadReply::nak();
            image.insert(image.end(), data.begin(), data.end());
            return UploadReply::ack();
        case 0x65:
        {
            if (step != Step::loading || ! data.empty())
                return UploadReply::nak();
            step = Step::idle;
            // A stream that is too short or too long still ends normally, and only this flag
            // records the mismatch. The image is moved out, so the next upload starts empty. The
            // -1 stands where the power-supply upload passes its target.
            const bool complete = image.size() == announcedLength;
            return UploadReply::end({ "ldr", loadOffset, -1, std::exchange(image, {}), complete });
        }
        default:
            return UploadReply::nak();
    }
}

} // namespace IxaSim
