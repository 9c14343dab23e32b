#include "ReportFormat.h"

#include <locale>
#include <sstream>

namespace IxaAudio
{

juce::String reportFloat(double value)
{
    // The stream would otherwise take the global locale, which a host program may
    // have set to one with a decimal comma or digit grouping.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return juce::String(stream.str());
}

} // namespace IxaAudio
