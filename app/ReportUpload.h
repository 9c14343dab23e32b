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
    juce::String reply;     // the reply text as far as it was read; empty when the request could not be made
    bool accepted = false;  // the service took the report
};

// How long a post may take and how much of the reply it reads. Without them a service
// that takes the connection and never answers, or one that answers slowly or without
// end, would hold the report window open for ever, or fill the memory.
struct Limits
{
    // For the connection (TLS handshake included), and for any stretch of the post in
    // which the reply trickles in at less than 100 bytes a second.
    int connectionTimeoutMs = 30000;
    // For the whole post: connecting, sending and reading the reply.
    int deadlineMs = 60000;
    // Only this much of the reply is read; the reply is judged on that.
    int replyCapBytes = 65536;
};

// POSTs the text as UTF-8 (parameters in the body, no headers of ours). Redirects are not
// followed: a redirected POST would lose the report, so a 3xx reply is not accepted.
// Accepted when the reply, as far as read, contains "success"; a post cut by the deadline
// is never accepted, whatever it read. Blocks until the reply is read to its end or the
// cap, or a time limit ends the post; never on the message thread.
Outcome post(const juce::String& address, const juce::String& reportText, const Limits& limits = {});

} // namespace ReportUpload
