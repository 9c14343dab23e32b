// The exports are called from C, so no C++ exception may leave them. Each export's body
// runs inside guardExport, which turns an exception into the export's failure value and,
// where there is a handle, into a line of its error text.
#pragma once

#include "IxaInterface.h"

#include <exception>

namespace IxaAudio
{

// Appends "<function>: internal error: <what>\n" to the error text of `ixa` (if any).
void noteInternalError(IxaInterface* ixa, const char* function, const char* what) noexcept;

template <typename Result, typename Body>
Result guardExport(IxaInterface* ixa, const char* function, Result failure, Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::exception& error)
    {
        noteInternalError(ixa, function, error.what());
    }
    catch (...)
    {
        noteInternalError(ixa, function, "unknown exception");
    }

    return failure;
}

} // namespace IxaAudio
