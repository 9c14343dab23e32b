// The numbers of IxaAudio_GetDeviceProperties: the property types, and the device types that
// the low four bits of the device ID give. A version comes in part 0 (major) and 1 (minor).
#pragma once

namespace DeviceProperty
{
constexpr int deviceId = 0;
constexpr int hardware = 1;
constexpr int picApplication = 2;
constexpr int picBootLoader = 3;
constexpr int dspApplication = 4;
constexpr int dspBootLoader = 5;
constexpr int serial = 6;
constexpr int powerStatus = 7;
constexpr int zqtApplication = 8;
constexpr int issues = 10;
constexpr int primarySmpsApplication = 11;
constexpr int primarySmpsBootLoader = 12;
constexpr int secondarySmpsApplication = 13;
constexpr int secondarySmpsBootLoader = 14;
} // namespace DeviceProperty

namespace DeviceType
{
constexpr int speaker = 3;
constexpr int speakerWithZqt = 4;
constexpr int controller = 5;

constexpr int of(int deviceId)
{
    return deviceId & 0x0F;
}
} // namespace DeviceType
