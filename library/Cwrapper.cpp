// The exported functions: each forwards to the handle's object. A null handle gives 0
// (false), which callers read as success; an exception gives the export's failure value.
#include "Cwrapper.h"
#include "ExportGuard.h"
#include "IxaInterface.h"

using IxaAudio::IxaInterface;

namespace
{
// Status exports read 0 as success, so an exception reports 1.
constexpr int statusFailure = 1;
// Length-returning exports report 0 on an exception, the same value a null handle produces.
constexpr int noLength = 0;

// Runs an export's body on the handle's object, inside the exception guard.
template <typename Result, typename Body>
Result onHandle(void* handle, const char* function, Result failure, Body&& body) noexcept
{
    auto* ixa = static_cast<IxaInterface*>(handle);

    // Result {} value-initialises: 0 for int, false for bool, so the body never runs on a null
    // object.
    if (ixa == nullptr)
        return Result {};

    // The wrapping lambda lets guardExport call the body without arguments while the body still
    // receives the object.
    return IxaAudio::guardExport(ixa, function, failure, [&] { return body(*ixa); });
}
} // namespace

void* IxaAudio_GetHandle(void)
{
    // Owned by the caller until IxaAudio_DeleteHandle. Without memory the caller gets the
    // null handle, which every export accepts.
    return IxaAudio::guardExport(nullptr, "GetHandle", static_cast<void*>(nullptr),
                                 [] { return static_cast<void*>(new IxaInterface()); });
}

// Deleting a null pointer does nothing, so the null handle from a failed GetHandle may be passed
// here; a deleted handle must not be used again.
void IxaAudio_DeleteHandle(void* handle)
{
    // Needs no guard: a destructor cannot throw.
    delete static_cast<IxaInterface*>(handle);
}

int IxaAudio_Revision(void)
{
    // A fixed value that needs no handle.
    return 1;
}

int IxaAudio_GetSerialPortPathsTotal(void* handle)
{
    return onHandle(handle, "GetSerialPortPathsTotal", noLength,
                    [](IxaInterface& ixa) { return ixa.GetSerialPortPathsTotal(); });
}

int IxaAudio_GetSerialPortName(void* handle, int index, char* buffer, int bufferSize)
{
    return onHandle(handle, "GetSerialPortName", noLength,
                    [&](IxaInterface& ixa) { return ixa.GetSerialPortName(index, buffer, bufferSize); });
}

int IxaAudio_GetSerialPortPath(void* handle, int index, char* buffer, int bufferSize)
{
    return onHandle(handle, "GetSerialPortPath", noLength,
                    [&](IxaInterface& ixa) { return ixa.GetSerialPortPath(index, buffer, bufferSize); });
}

bool IxaAudio_SetSerialPortIndex(void* handle, int index)
{
    // Returns false for a null handle and for an exception alike, unlike the int exports, where a
    // null handle reads as success.
    return onHandle(handle, "SetSerialPortIndex", false,
                    [&](IxaInterface& ixa) { return ixa.SetSerialPortIndex(index); });
}

int IxaAudio_GetError(void* handle, char* buffer, int bufferSize)
{
    return onHandle(handle, "GetError", noLength,
                    [&](IxaInterface& ixa) { return ixa.GetError(buffer, bufferSize); });
}

// -- device count, collection, power, volume and properties --

int IxaAudio_GetNumDevices(void* handle, int* count)
{
    return onHandle(handle, "GetNumDevices", statusFailure, [&](IxaInterface& ixa) {
        // A local count: a failed count must not reset numDevices.
        int n = 0;
        // GetNumDevices sets n to 0 on failure, so the caller sees 0 devices alongside the failure
        // status; a null count pointer just skips the copy.
        const int result = ixa.GetNumDevices(n);
        if (count != nullptr)
            *count = n;
        return result;
    });
}

int IxaAudio_GetPowerStatus(void* handle)
{
    return onHandle(handle, "GetPowerStatus", statusFailure, [](IxaInterface& ixa) { return ixa.GetPowerStatus(); });
}

int IxaAudio_RefreshData(void* handle, bool full)
{
    // full selects whether amplifier registers, EEPROM and sample rate are read after the base
    // registers.
    return onHandle(handle, "RefreshData", statusFailure, [&](IxaInterface& ixa) { return ixa.CollectData(full); });
}

int IxaAudio_SetPower(void* handle, int busAddress, unsigned char state)
{
    // busAddress is a bus address, not a device index; SetPower sends only its low byte.
    return onHandle(handle, "SetPower", statusFailure,
                    [&](IxaInterface& ixa) { return ixa.SetPower(busAddress, state); });
}

int IxaAudio_SetVolume(void* handle, unsigned char volume)
{
    return onHandle(handle, "SetVolume", statusFailure, [&](IxaInterface& ixa) { return ixa.SetVolume(volume); });
}

int IxaAudio_GetDeviceProperties(void* handle, int deviceIndex, int propertyType, int part, int* value)
{
    return onHandle(handle, "GetDeviceProperties", statusFailure, [&](IxaInterface& ixa) {
        // The value pointer is forwarded as given; this wrapper does not check it.
        return ixa.GetDeviceProperties(deviceIndex, propertyType, part, value);
    });
}

// -- firmware uploads --

int IxaAudio_UploadLDRStart(void* handle, int deviceIndex, int recordLength, int recordOffset)
{
    return onHandle(handle, "UploadLDRStart", statusFailure, [&](IxaInterface& ixa) {
        // Device index, record length and offset are forwarded unchanged; no range check happens
        // here.
        return ixa.UploadLDRStart(deviceIndex, recordLength, recordOffset);
    });
}

int IxaAudio_UploadLDRPart(void* handle, const unsigned char* data, int size)
{
    // The data pointer and size are passed on as given; this wrapper checks neither.
    return onHandle(handle, "UploadLDRPart", statusFailure,
                    [&](IxaInterface& ixa) { return ixa.UploadLDRPart(data, size); });
}

int IxaAudio_UploadLDREnd(void* handle)
{
    return onHandle(handle, "UploadLDREnd", statusFailure, [](IxaInterface& ixa) { return ixa.UploadLDREnd(); });
}

int IxaAudio_UploadHEXStart(void* handle, int deviceIndex, int part)
{
    return onHandle(handle, "UploadHEXStart", statusFailure,
                    [&](IxaInterface& ixa) { return ixa.UploadHEXStart(deviceIndex, part); });
}

int IxaAudio_UploadHEXPart(void* handle, const unsigned char* data, int size, int part)
{
    return onHandle(handle, "UploadHEXPart", statusFailure,
                    [&](IxaInterface& ixa) { return ixa.UploadHEXPart(data, size, part); });
}

int IxaAudio_UploadHEXEnd(void* handle, int part)
{
    return onHandle(handle, "UploadHEXEnd", statusFailure, [&](IxaInterface& ixa) { return ixa.UploadHEXEnd(part); });
}

// -- system report --

int IxaAudio_GetReport(void* handle, char* buffer, int bufferSize, int* length)
{
    // The buffer, its size and the length pointer are forwarded unchanged.
    return onHandle(handle, "GetReport", statusFailure,
                    [&](IxaInterface& ixa) { return ixa.GetReport(buffer, bufferSize, length); });
}
