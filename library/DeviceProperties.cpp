// Device properties: values from the records of the last collection; nothing goes on the bus.
#include "IxaInterface.h"

namespace IxaAudio
{

namespace
{
// One row per property type: the row's index in `properties` is the type number a caller passes,
// and allowedForController decides whether device index 0 may be asked.
struct PropertyInfo
{
    const char* name;
    bool allowedForController;
    // Versions come in two parts; other properties have no pair and ignore the part.
    uint8_t DeviceRecord::*major;
    uint8_t DeviceRecord::*minor;
};

// The numbers are the indices of the rows without a version pair, so Serial = 6 must stay the
// seventh row; singleValue switches on them.
enum DeviceProperty
{
    DeviceID = 0,
    Serial = 6,
    PowerStatus = 7,
    Issues = 10
};

const PropertyInfo properties[] {
    { "DeviceID", true, nullptr, nullptr },
    { "HWV", true, &DeviceRecord::hardwareMajor, &DeviceRecord::hardwareMinor },
    { "PIC_ApplicationCode_SWV", true, &DeviceRecord::picAppMajor, &DeviceRecord::picAppMinor },
    { "PIC_BootLoaderCode_SWV", false, &DeviceRecord::picBootMajor, &DeviceRecord::picBootMinor },
    { "DSP_ApplicationCode_SWV", false, &DeviceRecord::dspAppMajor, &DeviceRecord::dspAppMinor },
    { "DSP_BootLoaderCode_SWV", false, &DeviceRecord::dspBootMajor, &DeviceRecord::dspBootMinor },
    { "Serial", false, nullptr, nullptr },
    { "PowerStatus", false, nullptr, nullptr },
    { "ZQT_ApplicationCode_SWV", true, &DeviceRecord::zqtAppMajor, &DeviceRecord::zqtAppMinor },
    { "ZQT_BootLoaderCode_SWV", true, &DeviceRecord::zqtBootMajor, &DeviceRecord::zqtBootMinor },
    { "Issues", true, nullptr, nullptr },
    { "SMPS_ApplicationCode_Pri_SWV", false, &DeviceRecord::smpsPriAppMajor, &DeviceRecord::smpsPriAppMinor },
    { "SMPS_BootLoaderCode_Pri_SWV", false, &DeviceRecord::smpsPriBootMajor, &DeviceRecord::smpsPriBootMinor },
    { "SMPS_ApplicationCode_Sec_SWV", false, &DeviceRecord::smpsSecAppMajor, &DeviceRecord::smpsSecAppMinor },
    { "SMPS_BootLoaderCode_Sec_SWV", false, &DeviceRecord::smpsSecBootMajor, &DeviceRecord::smpsSecBootMinor },
};

// Fifteen rows, so valid types are 0 to 14.
constexpr unsigned numProperties = sizeof(properties) / sizeof(properties[0]);

int singleValue(const DeviceRecord& record, int propertyType)
{
    switch (propertyType)
    {
        case DeviceID:    return record.deviceId;
        case Serial:      return static_cast<int>(record.serialNumber);
        case PowerStatus: return record.powerStatus;
        case Issues:      return record.issueCount;
        default:          return 0;
    }
}
} // namespace

// Returns 0 on success or 1 after writing the reason to errorLog; only the stored record is read.
int IxaInterface::GetDeviceProperties(int deviceIndex, int propertyType, int part, int* value)
{
    // Both bounds apply: numDevices can exceed the 14 records, so with numDevices 20 an index of
    // 15 is still refused.
    if (deviceIndex < 0 || deviceIndex >= numDevices || deviceIndex >= maxDevices)
    {
        errorLog << "Device number " << juce::String(deviceIndex) << " out of range, max: "
                 << juce::String(numDevices) << "\n";
        return 1;
    }

    // Compared unsigned, so negative types are refused as well.
    if (static_cast<unsigned>(propertyType) >= numProperties)
    {
        errorLog << "GetDeviceProperties failed, wrong type";
        return 1;
    }

    const auto& property = properties[propertyType];

    // Index 0 may only read rows flagged allowedForController; for example type 3,
    // PIC_BootLoaderCode_SWV, fails there.
    if (deviceIndex == 0 && ! property.allowedForController)
    {
        errorLog << "GetDeviceProperties failed for " << property.name << ", wrong device ID\n";
        return 1;
    }

    const bool isVersion = property.major != nullptr;

    // Part selects major (0) or minor (1) for versions only; single values ignore it, so any part
    // passes for them.
    if (isVersion && part != 0 && part != 1)
    {
        errorLog << "GetDeviceProperties failed for " << property.name << ", wrong part\n";
        return 1;
    }

    const auto& record = devices[deviceIndex];
    // For type 1 with part 1 this reads record.hardwareMinor, widened from uint8_t to an int in 0
    // to 255.
    const int result = isVersion ? record.*(part == 0 ? property.major : property.minor)
                                 : singleValue(record, propertyType);

    // A null value still runs every check, so a caller can test a request without receiving its
    // result.
    if (value != nullptr)
        *value = result;

    return 0;
}

} // namespace IxaAudio
