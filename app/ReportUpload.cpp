#include "ReportUpload.h"

namespace ReportUpload
{
namespace
{
bool isRedirect(int statusCode)
{
    return statusCode >= 300 && statusCode < 400;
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

Outcome post(const juce::String& address, const juce::String& reportText, int timeoutMs)
{
    Outcome outcome;

    if (! isHttpsAddress(address))
        return outcome;

    outcome.attempted = true;
    const juce::URL url = juce::URL(address).withPOSTData(
        juce::MemoryBlock(reportText.toRawUTF8(), reportText.getNumBytesAsUTF8()));
    int statusCode = 0;
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                             .withNumRedirectsToFollow(0)
                             .withConnectionTimeoutMs(timeoutMs)
                             .withStatusCode(&statusCode);

    if (auto stream = url.createInputStream(options))
        outcome.reply = stream->readEntireStreamAsString();

    outcome.statusCode = juce::jmax(statusCode, 0);
    outcome.accepted = ! isRedirect(outcome.statusCode) && outcome.reply.contains("success");
    return outcome;
}

} // namespace ReportUpload
