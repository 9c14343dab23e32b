// What the upload state machines hand back to the device for one command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IxaSim
{

// An upload that reached its end command, verified or not.
struct CompletedUpload
{
    std::string kind;        // "ldr", "pic", "zqt", "smps"
    std::uint32_t offset = 0; // load offset (LDR)
    int target = -1;         // power-supply target 2-5 (smps)
    std::vector<std::uint8_t> image; // every data byte received, in order
    bool accepted = false;
};

struct UploadReply
{
    bool acknowledged = false;
    std::vector<std::uint8_t> data;
    std::optional<CompletedUpload> completed;

    static UploadReply ack() { return { true, {}, std::nullopt }; }
    static UploadReply nak() { return { false, {}, std::nullopt }; }
    // The end command: acknowledged when the device accepts the image.
    static UploadReply end(CompletedUpload completed)
    {
        const bool accepted = completed.accepted;
        return { accepted, {}, std::move(completed) };
    }
};

} // namespace IxaSim
