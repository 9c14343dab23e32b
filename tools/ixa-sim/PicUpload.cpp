/*
 * Steps a PIC upload through four commands, counted from its first subaddress: start, second
 * start, parts and end. The second start resets the running check and the image. Each part is
 * folded into the check and appended. The end compares the host's check byte with the device's and
 * goes back to idle.
 */
#include "PicUpload.h"

#include "CheckByte.h"

namespace IxaSim
{
namespace
{

constexpr std::size_t maxPartSize = 8;

} // namespace

UploadReply PicUpload::handle(std::uint8_t subaddress, const std::vector<std::uint8_t>& data)
{
    // A subaddress below first gives a negative command, which falls through to the nak at the
    // end.
    const int command = subaddress - first;
    if (command == 0)
    {
        if (! data.empty())
            return UploadReply::nak();
        step = Step::started1;
        return UploadReply::ack();
    }
    if (command == 1)
    {
        if (step != Step::started1 || ! data.empty())
            return UploadReply::nak();
        step = Step::loading;
        runningCheck = checkByteStart;
        image.clear();
        return UploadReply::ack();
    }
    if (command == 2)
    {
        if (step != Step::loading || data.empty() || data.size() > maxPartSize)
            return UploadReply::nak();
        runningCheck = continueCheckByte(runningCheck, data.data(), data.size());
        image.insert(image.end(), data.begin(), data.end());
        return UploadReply::ack();
    }
    if (command == 3)
    {
        if (step != Step::loading || data.size() != 1)
            return UploadReply::nak();
        step = Step::idle;
        UploadReply reply = UploadReply::ack();
        CompletedUpload completed;
        completed.kind = kind;
        // A mismatch is still handed over as a completed upload, with accepted false.
        completed.accepted = data[0] == runningCheck;
        completed.image.swap(image);
        if (! completed.accepted)
            reply.data = { runningCheck }; // data in the reply tells the host the check failed
        reply.completed = std::move(completed);
        return reply;
    }
    return UploadReply::nak();
}

} // namespace IxaSim
