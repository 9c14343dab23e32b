/*
 * Checks IxaSim::parseScenarioText, which turns a JSON scenario into devices, faults and a
 * reported count, filling in defaults for keys a device leaves out. Three tests read valid text
 * and check the parsed fields. One parameterised test feeds malformed scenarios and expects a
 * ScenarioError whose message names the key at fault. A final test parses the scenario files kept
 * in IXA_SCENARIO_DIR.
 */
#include "Scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{

TEST(SimScenario, ReadsDevicesWithDefaultsAndTheirFields)
{
    const auto scenario = IxaSim::parseScenarioText(R"({
        "bootTimeMs": 700,
        "devices": [
            { "id": 5, "hardware": "0.10", "picApp": "2.6" },
            { "id": "0x84", "dspApp": "15.15", "serial": "0xABCDEF", "power": 0, "replugMs": 50, "dspBootSeenByPic": "1.0",
              "zqt": { "app": "0.8" }, "eeprom": "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f",
              "amplifier": { "kind": "ncore" } }
        ]
    })");
    ASSERT_EQ(scenario.devices.size(), 2u);
    // Without a "reportedCount" key the reported count equals the number of listed devices, here
    // 2.
    EXPECT_EQ(scenario.reportedCount, 2);
    const auto& controller = scenario.devices[0];
    // Version strings pack the major number into the high nibble and the minor into the low one,
    // so "0.10" gives 0x0A and "2.6" gives 0x26.
    EXPECT_EQ(controller.hardware, 0x0A);
    EXPECT_EQ(controller.picApp, 0x26);
    // Defaults for the first device: power 1; bootTimeMs from the top-level 700; replugMs falls
    // back to that boot time; dspBootSeenByPic is 0.
    EXPECT_EQ(controller.power, 1);
    EXPECT_EQ(controller.bootTimeMs, 700);
    EXPECT_EQ(controller.replugMs, 700);
    EXPECT_FALSE(controller.dspBootSeenByPic);
    const auto& speaker = scenario.devices[1];
    // An id may be a hex string: "0x84" is 132.
    EXPECT_EQ(speaker.id, 0x84);
    // Giving a "zqt" object is enough for hasZqt to report true.
    EXPECT_TRUE(speaker.hasZqt());
    // "15.15" is the largest version a nibble pair holds, 0xFF.
    EXPECT_EQ(speaker.dspApp, 0xFF);
    EXPECT_EQ(speaker.serial, 0xABCDEFu);
    EXPECT_EQ(speaker.power, 0);
    EXPECT_EQ(speaker.replugMs, 50);
    EXPECT_EQ(speaker.dspBootSeenByPic, 0x10);
    EXPECT_EQ(speaker.zqt.app, 0x08);
    // The eeprom string must hold exactly 64 hex bytes, so its last index is 63.
    EXPECT_EQ(speaker.eeprom[63], 0x3F);
    EXPECT_EQ(speaker.probe[8], 5); // an nCore probe unless the scenario gives one
}

TEST(SimScenario, PurifiProbeIsTheStartOfAmplifierBlockZero)
{
    const auto scenario = IxaSim::parseScenarioText(R"({ "devices": [ { "id": 5 }, { "id": 3, "amplifier": {
        "kind": "purifi", "purifi": [ "21 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16",
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" ] } } ] })");
    // With a purifi amplifier the probe is copied from the first 23-byte block, so probe[10] is
    // that block's eleventh byte, 0x0A.
    const auto& probe = scenario.devices[1].probe;
    EXPECT_EQ(probe[0], 0x21);
    EXPECT_EQ(probe[10], 0x0A);
}

TEST(SimScenario, ReadsFaults)
{
    const auto scenario = IxaSim::parseScenarioText(R"({ "devices": [ { "id": 5 }, { "id": 3 } ], "faults": [
        { "kind": "shortData", "device": 1, "subaddress": "0x72", "request": "read", "nth": [2, 4], "bytes": 22 },
        { "kind": "extraBytes", "device": "broadcast" },
        { "kind": "hangUp", "afterFrames": 3, "reconnectMs": 100 } ] })");
    // Faults keep the order in which they are listed.
    ASSERT_EQ(scenario.faults.size(), 3u);
    EXPECT_EQ(scenario.faults[0].kind, IxaSim::FaultKind::shortData);
    // The subaddress is given as the hex string "0x72".
    EXPECT_EQ(scenario.faults[0].subaddress, 0x72);
    EXPECT_EQ(scenario.faults[0].request, IxaSim::FaultSpec::Request::read);
    EXPECT_EQ(scenario.faults[0].nth, (std::vector<int> { 2, 4 }));
    EXPECT_EQ(scenario.faults[0].bytes, 22);
    EXPECT_EQ(scenario.faults[1].device, IxaSim::FaultSpec::broadcast);
    // An extraBytes fault without its own data gets the single byte 0x00.
    EXPECT_EQ(scenario.faults[1].data, (std::vector<std::uint8_t> { 0x00 }));
    EXPECT_EQ(scenario.faults[2].afterFrames, 3);
    EXPECT_EQ(scenario.faults[2].reconnectMs, 100);
    // A fault with no "device" key applies to any device.
    EXPECT_EQ(scenario.faults[2].device, IxaSim::FaultSpec::anyDevice);
}

// One malformed scenario and the text its error message must contain.
struct BadScenario
{
    const char* text;
    const char* mentions; // the message names the place of the mistake
};

class SimScenarioRefuses : public testing::TestWithParam<BadScenario>
{
};

TEST_P(SimScenarioRefuses, WithAMessageNamingTheKey)
{
    try
    {
        // Only ScenarioError is caught, so any other exception escapes and fails the test instead
        // of passing it.
        IxaSim::parseScenarioText(GetParam().text);
        FAIL() << "accepted: " << GetParam().text;
    }
    catch (const IxaSim::ScenarioError& error)
    {
        EXPECT_NE(std::string(error.what()).find(GetParam().mentions), std::string::npos) << error.what();
    }
}

// Each entry breaks one rule: minor versions stop at 15 ("4.16", "1.16"); a version needs its dot
// ("48"); ids must fit in a byte (256); unknown keys such as "pciApp" are refused; the eeprom
// needs 64 valid hex bytes; a delay fault needs "ms"; a fault's device index must name a listed
// device; "reportedCount" 17 is refused.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, SimScenarioRefuses,
    testing::Values(BadScenario { "{", "not valid JSON" },
                    BadScenario { R"({ "devices": [] })", "scenario.devices" },
                    BadScenario { R"({ "devices": [ { "hardware": "1.0" } ] })", "devices[0].id" },
                    BadScenario { R"({ "devices": [ { "id": 5, "picApp": "4.16" } ] })", "devices[0].picApp" },
                    BadScenario { R"({ "devices": [ { "id": 5, "picApp": "48" } ] })", "devices[0].picApp" },
                    BadScenario { R"({ "devices": [ { "id": 256 } ] })", "devices[0].id" },
                    BadScenario { R"({ "devices": [ { "id": 3, "dspBootSeenByPic": "1.16" } ] })",
                                  "devices[0].dspBootSeenByPic" },
                    BadScenario { R"({ "devices": [ { "id": 5, "pciApp": "1.0" } ] })", "devices[0].pciApp" },
                    BadScenario { R"({ "devices": [ { "id": 5, "eeprom": "00 01" } ] })", "devices[0].eeprom" },
                    BadScenario { R"({ "devices": [ { "id": 5, "eeprom": "0g" } ] })", "devices[0].eeprom" },
                    BadScenario { R"({ "devices": [ { "id": 3, "amplifier": { "kind": "tube" } } ] })",
                                  "devices[0].amplifier.kind" },
                    BadScenario { R"({ "devices": [ { "id": 3, "amplifier": { "kind": 5 } } ] })",
                                  "devices[0].amplifier.kind" },
                    BadScenario { R"({ "devices": [ { "id": 5 } ], "faults": [ { "kind": "explode" } ] })",
                                  "faults[0].kind" },
                    BadScenario { R"({ "devices": [ { "id": 5 } ], "faults": [ { "kind": "delay" } ] })",
                                  "faults[0].ms" },
                    BadScenario { R"({ "devices": [ { "id": 5 } ], "faults": [ { "kind": "noReply", "device": 1 } ] })",
                                  "faults[0].device" },
                    BadScenario { R"({ "devices": [ { "id": 5 } ], "reportedCount": 17 })", "reportedCount" }));

TEST(SimScenario, TheReadyScenariosAreValid)
{
    for (const char* name : { "current-chain.json", "outdated-chain.json", "faulty-chain.json" })
    {
        // The ready scenarios are read from the IXA_SCENARIO_DIR directory, so each name must
        // exist there.
        std::ifstream file(std::string(IXA_SCENARIO_DIR) + "/" + name);
        ASSERT_TRUE(file) << name;
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_NO_THROW(IxaSim::parseScenarioText(text.str())) << name;
    }
}

} // namespace
