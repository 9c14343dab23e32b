#include "ReportWork.h"

#include "LibraryReport.h"
#include "ReportFile.h"
#include "ReportText.h"
#include "Settings.h"

namespace
{
const char* const reportAddressKey = "REPORT_URL";

// Whether the text reached the service; an address that is not https is never used.
bool postReport(const ReportRequest& request, const juce::String& report)
{
    const auto outcome = ReportUpload::post(request.address, report, request.postLimits);

    if (! outcome.attempted)
        request.log("Report address is not https, not sending: " + request.address);

    return outcome.accepted;
}

// The desktop copy, and the box text that says where it went.
ReportOutcome saveReport(const ReportRequest& request, const juce::String& report)
{
    const auto file = request.desktopFolder.getChildFile(ReportFile::fileName(request.now()));
    const auto path = file.getFullPathName();
    const bool saved = ReportFile::append(file, report);

    if (! saved)
        request.log("Could not write report file: " + path);

    if (request.saveOnly)
        return { ! saved, (saved ? "The report has been saved on your desktop:\n"
                                 : "The report could not be saved on your desktop:\n") + path };

    return { true, (saved ? "Failed to send report !\n\nIt has been saved on your desktop:\n"
                          : "Failed to send report !\n\nIt could not be saved on your desktop either:\n") + path };
}
} // namespace

juce::String reportAddress()
{
    const auto configured = Settings::read(reportAddressKey);
    return configured.isNotEmpty() ? configured : ReportUpload::defaultAddress();
}

ReportOutcome createReport(const ReportRequest& request)
{
    request.setProgress(0.0);
    request.log("Creating Report...");
    juce::String report = ReportText::header();

    const auto library = LibraryReport::fetch(request.deviceHandle);

    // A failed refresh, no text at all, or only the library's note that the text did not fit.
    // The library's error text tells which device or request failed.
    if (! library.succeeded())
    {
        request.log("Error getting report\n");
        request.log(library.text.isEmpty() ? juce::String("Report is empty\n") : library.text);
        request.logInterfaceError();
        return { false, "Error getting report\n" };
    }

    request.setProgress(0.2);
    request.log("Printing Report with length " + juce::String(library.length) + "...\n");
    report += request.userDetails;
    report += LibraryReport::summary(request.deviceHandle) + library.text;
    request.log(report);
    request.setProgress(0.5);

    ReportOutcome outcome;

    if (! request.saveOnly && postReport(request, report))
        outcome = { false, "Your system report has been sent to the Ixa Audio support team.\n" };
    else
        outcome = saveReport(request, report);

    request.setProgress(1.0);
    return outcome;
}
