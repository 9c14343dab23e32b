#include "ExportGuard.h"

namespace IxaAudio
{

void noteInternalError(IxaInterface* ixa, const char* function, const char* what) noexcept
{
    if (ixa == nullptr)
        return;

    try
    {
        ixa->errorLog << function << ": internal error: " << juce::String::fromUTF8(what) << "\n";
    }
    catch (...)
    {
        // Without memory for the line the failure value alone has to tell.
    }
}

} // namespace IxaAudio
