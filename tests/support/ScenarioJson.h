// Scenarios of the simulated chain built in a test: a chain of devices and its faults.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace IxaTest
{

// The scenario text; `extra` adds top-level keys such as "bootTimeMs" or "reportedCount".
inline std::string scenarioJson(nlohmann::json devices, nlohmann::json faults = nlohmann::json::array(),
                                nlohmann::json extra = nlohmann::json::object())
{
    extra["devices"] = std::move(devices);
    extra["faults"] = std::move(faults);
    return extra.dump();
}

// One fault on the requests to `device` at `subaddress`; `extra` holds the kind's
// parameters and any "nth" or "request".
inline nlohmann::json deviceFault(const char* kind, int device, int subaddress,
                                  nlohmann::json extra = nlohmann::json::object())
{
    extra["kind"] = kind;
    extra["device"] = device;
    extra["subaddress"] = subaddress;
    return extra;
}

} // namespace IxaTest
