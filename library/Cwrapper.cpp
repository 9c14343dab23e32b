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
    return new IxaInterface(); // owned by the caller until IxaAudio_DeleteHandle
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

// -- firmware uploads --

// -- system report --

int IxaAudio_GetReport(void* handle, char* buffer, int bufferSize, int* length)
{
    auto* ixa = toInterface(handle);
    return ixa != nullptr ? ixa->GetReport(buffer, bufferSize, length) : 0;
}
