/*
 * Runs the tests after password set-up with fast hashing switched on.
 */
#include "PassWd.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    oxv::InitPasswords();
    oxv::UseFastPasswordHashing();
    return RUN_ALL_TESTS();
}
