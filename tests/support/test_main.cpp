// The main of every test program: each runs in a temporary folder of its
// own (see OwnTemporaryFolder).

#include "support/own_temporary_folder.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const vorlin::test::OwnTemporaryFolder own;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
