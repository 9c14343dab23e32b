// Entry of the tests that mount or bind: the process takes its own mount namespace before
// anything else runs, so every thread it starts shares it.
#include "MountNamespace.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Without root this records why; the tests that need the namespace fail with it.
    IxaAppTest::enterPrivateMountNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
