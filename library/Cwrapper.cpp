// The exported functions: each forwards to the handle's object and answers a null
// handle with 0 (false), which callers read as success.
#include "Cwrapper.h"
#include "IxaInterface.h"

using IxaAudio::IxaInterface;

namespace
{
IxaInterface* toInterface(void* handle) { return static_cast<IxaInterface*>(handle); }
}

void* IxaAudio_GetHandle()
{
    // Owned by the caller until IxaAudio_DeleteHandle. No exception may cross into a C
    // caller: without memory the caller gets the null handle, which every export accepts.
    try
    {
        return new IxaInterface();
    }
    catch (...)
    {
        return nullptr;
    }
}

void IxaAudio_DeleteHandle(void* handle)
{
    delete toInterface(handle);
}

int IxaAudio_Revision()
{
    return 1;
}

int IxaAudio_GetSerialPortPathsTotal(void* handle)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetSerialPortPathsTotal() : 0;
}

int IxaAudio_GetSerialPortName(void* handle, int index, char* buffer, int bufferSize)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetSerialPortName(index, buffer, bufferSize) : 0;
}

int IxaAudio_GetSerialPortPath(void* handle, int index, char* buffer, int bufferSize)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetSerialPortPath(index, buffer, bufferSize) : 0;
}

bool IxaAudio_SetSerialPortIndex(void* handle, int index)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr && ixa->SetSerialPortIndex(index);
}

int IxaAudio_GetError(void* handle, char* buffer, int bufferSize)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetError(buffer, bufferSize) : 0;
}

// -- device count, collection, power, volume and properties --

int IxaAudio_GetNumDevices(void* handle, int* count)
{
    auto* ixa = toInterface(handle);
    if (ixa == nullptr)
        return 0;

    // A local count: a failed count must not reset numDevices.
    int n = 0;
    const int result = ixa->GetNumDevices(n);
    if (count != nullptr)
        *count = n;
    return result;
}

int IxaAudio_GetPowerStatus(void* handle)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetPowerStatus() : 0;
}

int IxaAudio_RefreshData(void* handle, bool full)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->CollectData(full) : 0;
}

int IxaAudio_SetPower(void* handle, int busAddress, unsigned char state)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->SetPower(busAddress, state) : 0;
}

int IxaAudio_SetVolume(void* handle, unsigned char volume)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->SetVolume(volume) : 0;
}

int IxaAudio_GetDeviceProperties(void* handle, int deviceIndex, int propertyType, int part, int* value)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetDeviceProperties(deviceIndex, propertyType, part, value) : 0;
}

// -- firmware uploads --

int IxaAudio_UploadLDRStart(void* handle, int deviceIndex, int recordLength, int recordOffset)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->UploadLDRStart(deviceIndex, recordLength, recordOffset) : 0;
}

int IxaAudio_UploadLDRPart(void* handle, const unsigned char* data, int size)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->UploadLDRPart(data, size) : 0;
}

int IxaAudio_UploadLDREnd(void* handle)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->UploadLDREnd() : 0;
}

int IxaAudio_UploadHEXStart(void* handle, int deviceIndex, int part)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->UploadHEXStart(deviceIndex, part) : 0;
}

int IxaAudio_UploadHEXPart(void* handle, const unsigned char* data, int size, int part)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->UploadHEXPart(data, size, part) : 0;
}

int IxaAudio_UploadHEXEnd(void* handle, int part)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->UploadHEXEnd(part) : 0;
}

// -- system report --

int IxaAudio_GetReport(void* handle, char* buffer, int bufferSize, int* length)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetReport(buffer, bufferSize, length) : 0;
}
