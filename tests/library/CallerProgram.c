/* A caller of the library written in C: it prints what the exports answer, one line each,
   for the test that builds it against the public header and the shared library. */
#include "Cwrapper.h"

#include <stdio.h>

int main(void)
{
    void* handle = IxaAudio_GetHandle();
    char text[256];
    int length;
    int result;
    int count = -1;
    int value = -1;
    const unsigned char chunk[4] = { 1, 2, 3, 4 };

    printf("revision %d\n", IxaAudio_Revision());
    printf("ports %d\n", IxaAudio_GetSerialPortPathsTotal(handle));
    length = IxaAudio_GetSerialPortName(handle, 0, text, (int) sizeof text);
    printf("port 0 %.*s\n", length, text);
    printf("chosen %d\n", IxaAudio_SetSerialPortIndex(handle, 0) ? 1 : 0);
    printf("refused %d\n", IxaAudio_SetSerialPortIndex(handle, 5) ? 1 : 0);
    result = IxaAudio_GetNumDevices(handle, &count);
    printf("count %d %d\n", result, count);
    printf("refresh %d\n", IxaAudio_RefreshData(handle, true));
    result = IxaAudio_GetDeviceProperties(handle, 1, 2, 0, &value);
    printf("property %d %d\n", result, value);
    printf("part %d\n", IxaAudio_UploadLDRPart(handle, chunk, (int) sizeof chunk));
    length = IxaAudio_GetError(handle, text, (int) sizeof text);
    printf("error %.*s", length, text);
    printf("null handle %d\n", IxaAudio_GetPowerStatus(NULL));

    IxaAudio_DeleteHandle(handle);
    return 0;
}
