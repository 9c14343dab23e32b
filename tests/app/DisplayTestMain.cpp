// Entry of the in-process tests of the program's components.
#include "DisplayEnvironment.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new IxaAppTest::DisplayEnvironment()); // owned by gtest
    return RUN_ALL_TESTS();
}
