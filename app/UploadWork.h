// The work behind the upload and reboot windows, without a window: each function runs on
// its window's worker thread and reports only through the context, so tests can run it
// directly against a chain.
#pragma once

#include "Waits.h"

#include <juce_core/juce_core.h>

#include <functional>

// How far an upload got; the upload step reads it once the worker has ended, and only
// `success` counts as done.
namespace UploadState
{
constexpr juce::uint8 idle = 0;       // nothing sent yet
constexpr juce::uint8 starting = 1;   // the start call was made
constexpr juce::uint8 sending = 2;    // the start was acknowledged
constexpr juce::uint8 partFailed = 3;
constexpr juce::uint8 ending = 4;     // the end call was made
constexpr juce::uint8 success = 5;
constexpr juce::uint8 endFailed = 6;
} // namespace UploadState

// The bus, the device, the waits and where an upload reports.
struct UploadContext
{
    void* deviceHandle;
    int deviceIndex;
    const Waits& waits;
    std::function<void(const juce::String&)> log;
    std::function<void()> logInterfaceError; // logs the library's accumulated error text
    std::function<void(double)> setProgress; // 0.0 to 1.0
    juce::uint8& uploadState;
    // Why the image was refused before its upload: the line the log shows first; empty when
    // it was not refused. Cleared by the upload at its start, read once it has ended.
    juce::String& refusal;
};

// Pads `image` in place with zero bytes to whole 64-byte chunks and sends it with the LDR
// calls, retrying a refused start three times. An empty image is refused before any bus
// traffic (see UploadContext::refusal).
void uploadLdrImage(const UploadContext& context, juce::MemoryBlock& image, int startAddress);

// Checks the Intel-HEX text of `image` and sends its first 64 KiB window to processor
// `target` (0-5) with the Intel-HEX calls. A refused text, or a power-supply image whose
// tag names another target, sends nothing (see UploadContext::refusal).
void uploadHexImage(const UploadContext& context, const juce::MemoryBlock& image, int target);

// Waits `seconds` seconds in 100 steps, the progress moving by 0.01 at each.
void waitForReboot(const Waits& waits, int seconds, const std::function<void(double)>& setProgress);
