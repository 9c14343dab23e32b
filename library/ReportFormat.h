// Number formats of the report text, independent of the user's locale.
#pragma once

#include <juce_core/juce_core.h>

namespace IxaAudio
{

// A double as a default-configured C++ output stream writes it in the classic locale:
// at most six significant digits, no trailing zeros, a point as decimal separator and
// exponent notation from one million up (1e+06).
juce::String reportFloat(double value);

} // namespace IxaAudio
