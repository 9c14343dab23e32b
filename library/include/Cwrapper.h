// The exported interface of the IxaInterface library: plain C functions around one
// opaque handle. Only integers, byte buffers and the handle cross this boundary, and the
// header compiles as C11 and as C++.
#pragma once

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#define IXA_EXPORT __attribute__((visibility("default")))

// Handle, revision, serial ports and error text.
IXA_EXPORT void* IxaAudio_GetHandle(void);
IXA_EXPORT void IxaAudio_DeleteHandle(void* handle);
IXA_EXPORT int IxaAudio_Revision(void);
IXA_EXPORT int IxaAudio_GetSerialPortPathsTotal(void* handle);
IXA_EXPORT int IxaAudio_GetSerialPortName(void* handle, int index, char* buffer, int bufferSize);
IXA_EXPORT int IxaAudio_GetSerialPortPath(void* handle, int index, char* buffer, int bufferSize);
IXA_EXPORT bool IxaAudio_SetSerialPortIndex(void* handle, int index);
IXA_EXPORT int IxaAudio_GetError(void* handle, char* buffer, int bufferSize);

// Device count, data collection, power and volume.
IXA_EXPORT int IxaAudio_GetNumDevices(void* handle, int* count);
IXA_EXPORT int IxaAudio_GetPowerStatus(void* handle);
IXA_EXPORT int IxaAudio_RefreshData(void* handle, bool full);
IXA_EXPORT int IxaAudio_SetPower(void* handle, int busAddress, unsigned char state);
IXA_EXPORT int IxaAudio_SetVolume(void* handle, unsigned char volume);
IXA_EXPORT int IxaAudio_GetDeviceProperties(void* handle, int deviceIndex, int propertyType, int part, int* value);

// Firmware uploads.
IXA_EXPORT int IxaAudio_UploadLDRStart(void* handle, int deviceIndex, int recordLength, int recordOffset);
IXA_EXPORT int IxaAudio_UploadLDRPart(void* handle, const unsigned char* data, int size);
IXA_EXPORT int IxaAudio_UploadLDREnd(void* handle);
IXA_EXPORT int IxaAudio_UploadHEXStart(void* handle, int deviceIndex, int part);
IXA_EXPORT int IxaAudio_UploadHEXPart(void* handle, const unsigned char* data, int size, int part);
IXA_EXPORT int IxaAudio_UploadHEXEnd(void* handle, int part);

// System report text.
IXA_EXPORT int IxaAudio_GetReport(void* handle, char* buffer, int bufferSize, int* length);

#undef IXA_EXPORT

#ifdef __cplusplus
}
#endif
