// The shared library must show its callers the IxaAudio_ functions and nothing else:
// neither JUCE nor the C++ runtime may leak, since the program carries its own JUCE.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace
{

std::set<std::string> definedDynamicSymbols(const std::string& library)
{
    const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr)
        return {};

    std::set<std::string> symbols;
    std::array<char, 512> line {};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr)
    {
        std::istringstream fields(line.data());
        std::string name;
        fields >> name;
        // Version-node entries (the script's anonymous node) are not functions.
        if (! name.empty() && name.find('@') == std::string::npos)
            symbols.insert(name);
    }
    return symbols;
}

} // namespace

TEST(ExportedSymbols, ExactlyTheTwentyOneInterfaceFunctions)
{
    const std::set<std::string> expected {
        "IxaAudio_GetHandle", "IxaAudio_DeleteHandle", "IxaAudio_Revision",
        "IxaAudio_GetSerialPortPathsTotal", "IxaAudio_GetSerialPortName", "IxaAudio_GetSerialPortPath",
        "IxaAudio_SetSerialPortIndex", "IxaAudio_GetError",
        "IxaAudio_GetNumDevices", "IxaAudio_GetPowerStatus", "IxaAudio_RefreshData",
        "IxaAudio_SetPower", "IxaAudio_SetVolume", "IxaAudio_GetDeviceProperties",
        "IxaAudio_UploadLDRStart", "IxaAudio_UploadLDRPart", "IxaAudio_UploadLDREnd",
        "IxaAudio_UploadHEXStart", "IxaAudio_UploadHEXPart", "IxaAudio_UploadHEXEnd",
        "IxaAudio_GetReport",
    };

    EXPECT_EQ(definedDynamicSymbols(IXA_INTERFACE_SO), expected);
}
