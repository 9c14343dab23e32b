// Posting the system report to the support web service. The report carries the user's
// name, e-mail address and telephone number, so it only ever goes over HTTPS with the
// server's certificate checked.
#pragma once

#include <juce_core/juce_core.h>

namespace ReportUpload
{

// The address built into the program (a build setting); the settings may name another.
juce::String defaultAddress();

// True for an https:// address (the scheme in any case).
bool isHttpsAddress(const juce::String& address);

struct Outcome
{
    bool attempted = false; // false: the address is not https, nothing was sent
    int statusCode = 0;     // the HTTP status of the reply; 0 when none came
    juce::String reply;     // the whole reply text; empty when the request could not be made
    bool accepted = false;  // the service took the report
};

// POSTs the text as UTF-8 (parameters in the body, no headers of ours, the framework's
// connection time-out). Redirects are not followed: a redirected POST would lose the
// report, so a 3xx reply is not accepted. Accepted when the reply contains "success".
// Blocks until the reply is read whole; never on the message thread.
Outcome post(const juce::String& address, const juce::String& reportText);

} // namespace ReportUpload
