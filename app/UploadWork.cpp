/*
 * Drives the library's firmware-upload calls for one device. uploadLdrImage pads a binary image
 * and sends it in 64-byte parts, uploadHexImage checks an Intel-HEX image whole and then sends the
 * parts it yields for one target, and waitForReboot only paces progress over a wait. Both uploads
 * make a start call, send the parts, then make an end call, writing each stage they pass into the
 * caller's state byte so it can tell afterwards how far they got. Every wait goes through the
 * context's Waits, and a failure logs a line and then the library's error text.
 */
#include "UploadWork.h"

#include "Cwrapper.h"
#include "FirmwareTarget.h"
#include "IntelHexImage.h"

namespace
{
// With four start attempts and a one-second wait before each retry, a start that is refused every
// time costs three seconds of waiting before the upload gives up.
constexpr size_t ldrChunkSize = 64;
constexpr int ldrStartAttempts = 4;
constexpr int ldrRetryWaitMs = 1000;
constexpr int ldrAfterStartWaitMs = 1000;
constexpr int ldrBeforeEndWaitMs = 2000;
// The PIC needs this long after its start before it takes data.
constexpr int picBeforePartsWaitMs = 4000;
constexpr int rebootSteps = 100;

juce::String deviceText(int deviceIndex)
{
    return "Device " + juce::String(deviceIndex);
}

bool isPowerSupply(int target)
{
    return powerSupplyTag(static_cast<FirmwareTarget>(target)).isNotEmpty();
}
} // namespace

void uploadLdrImage(const UploadContext& context, juce::MemoryBlock& image, int startAddress)
{
    auto& state = context.uploadState;
    const auto device = deviceText(context.deviceIndex);
    const auto fail = [&] {
        context.log(device + " Updating Failed");
        context.logInterfaceError();
    };

    // State and refusal are reset first, so a context reused for a second upload never shows the
    // first one's outcome; an empty image fails while the state is still idle.
    state = UploadState::idle;
    context.refusal.clear();
    context.setProgress(0.0);

    // Rounds the size up to whole chunks and zeroes the new bytes: a 130-byte image has remainder
    // 2 and grows by 62 to 192 bytes, three parts. A zero-byte image has remainder 0 and stays
    // empty, so the check below still catches it.
    if (const auto remainder = image.getSize() % ldrChunkSize; remainder != 0)
        image.setSize(image.getSize() + ldrChunkSize - remainder, true);

    // Starting would put the processor into loading for an image that has nothing to load.
    if (image.isEmpty())
    {
        context.refusal = device + " LDR image is empty";
        context.log(context.refusal);
        return fail();
    }

    const auto recordLength = static_cast<int>(image.getSize());
    context.log(device + " IxaAudio_UploadLDRStart");
    state = UploadState::starting;
    bool started = IxaAudio_UploadLDRStart(context.deviceHandle, context.deviceIndex, recordLength, startAddress) == 0;

    // Attempts 2 to 4 are three retries after the first call, each one second after the last
    // refusal.
    for (int attempt = 2; ! started && attempt <= ldrStartAttempts; ++attempt)
    {
        context.waits.waitMs(ldrRetryWaitMs);
        context.log(device + " IxaAudio_UploadLDRStart retry");
        started = IxaAudio_UploadLDRStart(context.deviceHandle, context.deviceIndex, recordLength, startAddress) == 0;
    }

    if (! started)
    {
        context.log(device + " LDR Upload Failed To Start");
        return fail();
    }

    context.waits.waitMs(ldrAfterStartWaitMs);
    state = UploadState::sending;
    const auto* bytes = static_cast<const unsigned char*>(image.getData());

    for (size_t sent = 0; sent < image.getSize(); sent += ldrChunkSize)
    {
        if (IxaAudio_UploadLDRPart(context.deviceHandle, bytes + sent, static_cast<int>(ldrChunkSize)) != 0)
        {
            state = UploadState::partFailed;
            return fail();
        }

        // Since the size is a whole number of chunks, the last part reports exactly 1.0; for 192
        // bytes the steps are 1/3, 2/3 and 1.
        context.setProgress(static_cast<double>(sent + ldrChunkSize) / static_cast<double>(image.getSize()));
    }

    context.log(device + " IxaAudio_UploadLDREnd");
    state = UploadState::ending;
    context.waits.waitMs(ldrBeforeEndWaitMs);

    if (IxaAudio_UploadLDREnd(context.deviceHandle) != 0)
    {
        state = UploadState::endFailed;
        return fail();
    }

    context.log(device + " Blessing acknowledged");
    state = UploadState::success;
    context.log(device + " Updating Finished");
    context.setProgress(1.0);
}

void uploadHexImage(const UploadContext& context, const juce::MemoryBlock& image, int target)
{
    auto& state = context.uploadState;
    const auto device = deviceText(context.deviceIndex);
    const auto fail = [&] {
        context.log("Uploading Hex file to device " + juce::String(context.deviceIndex) + " Failed");
        context.logInterfaceError();
    };
    const auto refuse = [&] {
        context.log(device + " Hex file invalid");
        fail();
    };

    state = UploadState::idle;
    context.refusal.clear();
    context.setProgress(0.0);

    // The whole image is checked before the first byte goes out: a corrupted image sent to
    // a processor can leave it without firmware.
    const IntelHexImage hex(image);

    // The context keeps only the first refusal line while the log gets every line; nothing has
    // reached the bus and the state stays idle.
    if (! hex.isValid())
    {
        context.refusal = hex.getRefusal()[0];

        for (const auto& line : hex.getRefusal())
            context.log(line);

        return refuse();
    }

    // Before the start, which already switches the speaker off and its power supply into
    // loading.
    if (isPowerSupply(target) && ! hex.tagFitsTarget(target))
    {
        context.refusal = "Hex file invalid: power-supply tag is not "
                        + powerSupplyTag(static_cast<FirmwareTarget>(target));
        context.log(context.refusal);
        return refuse();
    }

    context.log(device + " Hex Upload Starting");
    state = UploadState::starting;

    if (IxaAudio_UploadHEXStart(context.deviceHandle, context.deviceIndex, target) != 0)
    {
        context.log(device + " Hex Upload Failed To Start");
        return fail();
    }

    state = UploadState::sending;

    // A power-supply target gets a log line of what it expects instead of the four-second wait
    // that the other targets need before their parts.
    if (isPowerSupply(target))
        context.log(device + hex.getExpectingText(target));
    else
        context.waits.waitMs(picBeforePartsWaitMs);

    for (const auto& part : hex.getParts(target))
    {
        if (IxaAudio_UploadHEXPart(context.deviceHandle, part.bytes.data(), part.size, target) != 0)
        {
            state = UploadState::partFailed;
            return fail();
        }

        context.setProgress(part.progress);
    }

    context.log(device + " Hex Upload End");
    state = UploadState::ending;

    if (IxaAudio_UploadHEXEnd(context.deviceHandle, target) != 0)
    {
        state = UploadState::endFailed;
        return fail();
    }

    context.log(device + " Blessing acknowledged");
    state = UploadState::success;
    context.log("Uploading Hex file to device " + juce::String(context.deviceIndex) + " Finished");
    context.setProgress(1.0);
}

// seconds * 1000 / 100 is exactly seconds * 10 ms per step, so 30 seconds waits 300 ms at each of
// 100 steps; progress runs from 0.00 to 0.99 in the loop, and the last call sets 1.0.
void waitForReboot(const Waits& waits, int seconds, const std::function<void(double)>& setProgress)
{
    for (int step = 0; step < rebootSteps; ++step)
    {
        setProgress(step / static_cast<double>(rebootSteps));
        waits.waitMs(seconds * 1000 / rebootSteps);
    }

    setProgress(1.0);
}
