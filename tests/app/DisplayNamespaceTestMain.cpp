// Entry of the in-process tests of the program's components that also mount or bind (a
// trusted test authority, for instance): the process takes its own mount namespace before
// anything else runs, so the X server it starts and every thread share it.
#include "DisplayEnvironment.h"
#include "MountNamespace.h"

int main(int argc, char** argv)
{
    // Without root this records why; the tests that need the namespace fail with it.
    IxaAppTest::enterPrivateMountNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new IxaAppTest::DisplayEnvironment()); // owned by gtest
    return RUN_ALL_TESTS();
}
