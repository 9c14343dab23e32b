#include "ReportUpload.h"

#include "Watchdog.h"

namespace ReportUpload
{
namespace
{
bool isRedirect(int statusCode)
{
    return statusCode >= 300 && statusCode < 400;
}

// Blocks until the stream has given `cap` bytes, ended, or been cancelled.
juce::String readUpTo(juce::WebInputStream& stream, int cap)
{
    juce::MemoryBlock buffer(static_cast<size_t>(juce::jmax(cap, 0)));
    const int length = stream.read(buffer.getData(), static_cast<int>(buffer.getSize()));
    return juce::String::createStringFromData(buffer.getData(), length);
}
} // namespace

juce::String defaultAddress()
{
    return IXA_DEFAULT_REPORT_URL;
}

bool isHttpsAddress(const juce::String& address)
{
    return address.startsWithIgnoreCase("https://");
}

Outcome post(const juce::String& address, const juce::String& reportText, const Limits& limits)
{
    Outcome outcome;

    if (! isHttpsAddress(address))
        return outcome;

    outcome.attempted = true;
    const juce::URL url = juce::URL(address).withPOSTData(
        juce::MemoryBlock(reportText.toRawUTF8(), reportText.getNumBytesAsUTF8()));
    juce::WebInputStream stream(url, true);
    stream.withNumRedirectsToFollow(0).withConnectionTimeout(limits.connectionTimeoutMs);

    // connect() waits for the first bytes of the reply and read() for all it was asked
    // for, however slowly they come; only a cancel from another thread cuts them short.
    // The watchdog ends before the stream it cancels.
    Watchdog deadline(limits.deadlineMs, [&stream] { stream.cancel(); });

    const bool connected = stream.connect(nullptr);
    outcome.statusCode = juce::jmax(stream.getStatusCode(), 0);

    if (connected && ! stream.isError())
        outcome.reply = readUpTo(stream, limits.replyCapBytes);

    const bool cutByDeadline = deadline.stop();
    outcome.accepted = ! cutByDeadline && ! isRedirect(outcome.statusCode) && outcome.reply.contains("success");
    return outcome;
}

} // namespace ReportUpload
