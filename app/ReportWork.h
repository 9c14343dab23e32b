// The work behind the report window, without a window: it runs on the window's worker
// thread and reports only through its request, so tests can run it directly against a
// chain, a local HTTPS server and a desktop folder of their own.
#pragma once

#include "ReportUpload.h"

#include <juce_core/juce_core.h>

#include <functional>

// One report: what to build it from, where it goes and where the work reports.
struct ReportRequest
{
    void* deviceHandle;
    bool saveOnly;              // save on the desktop, do not post
    juce::String userDetails;   // the user block of the report form
    juce::String address;       // where the report is posted
    juce::File desktopFolder;   // where the copy is saved
    std::function<juce::Time()> now; // the local time that names the desktop file
    std::function<void(const juce::String&)> log;
    std::function<void()> logInterfaceError; // logs the library's accumulated error text
    std::function<void(double)> setProgress; // 0.0 to 1.0
    ReportUpload::Limits postLimits; // how long the post may take, how much of the reply it reads
};

// What the outcome box shows.
struct ReportOutcome
{
    // The box warns: the post failed, or the save-only copy could not be written.
    bool sendFailed = false;
    juce::String resultMessage;
};

// The address the report goes to: the setting "REPORT_URL", else the one built in.
juce::String reportAddress();

// Builds the report from the chain behind the handle (the library's text first: without
// it nothing is posted or saved), posts it unless saveOnly, and saves it on the desktop
// unless the service took it. Blocks for the chain's full refresh and the post.
ReportOutcome createReport(const ReportRequest& request);
