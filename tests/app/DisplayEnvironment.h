// The surroundings of the in-process tests of the program's components: JUCE's GUI runs
// on the main thread against a private X server, with no serial port and no settings file
// of the machine in sight. A test main adds it as a global gtest environment.
#pragma once

#include "AppTestSupport.h"
#include "SettingsFiles.h"
#include "XWindowProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace IxaAppTest
{

class DisplayEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        setenv("IXA_SERIAL_PORTS", "", 1);
        home = std::make_unique<TemporaryFolder>();
        useAsHome(home->path());
        xvfb = std::make_unique<XvfbServer>();
        XWindowProbe().announceWindowManagerAtoms();
        juceGui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juceGui = nullptr;
        xvfb = nullptr;
        home = nullptr;
    }

private:
    std::unique_ptr<TemporaryFolder> home;
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceGui;
};

} // namespace IxaAppTest
