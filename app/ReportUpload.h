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

// How long a post may wait: for the connection (TLS handshake included), and for any
// stretch of it in which the reply trickles in at less than 100 bytes a second. Without
// it a service that takes the connection and never answers would hold the report open
// for ever.
constexpr int postTimeoutMs = 30000;

// POSTs the text as UTF-8 (parameters in the body, no headers of ours). Redirects are not
// followed: a redirected POST would lose the report, so a 3xx reply is not accepted.
// Accepted when the reply contains "success"; a post that runs out of time has no reply.
// Blocks until the reply is read whole; never on the message thread.
Outcome post(const juce::String& address, const juce::String& reportText, int timeoutMs = postTimeoutMs);

} // namespace ReportUpload
