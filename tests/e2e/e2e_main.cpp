// The entry point of the end-to-end tests. They run the real tool, whose last step is
// "/usr/bin/killall Dock", so they refuse to start anywhere but inside the private namespaces
// that ctest gives them.

#include "tests/e2e/sandbox.hpp"
#include "tests/e2e/tool_fixture.hpp"

#include <gtest/gtest.h>

#include <iostream>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (const auto refusal = daybrim::test::e2e::sandboxRefusal()) {
        std::cerr << "daybrim_e2e_test: refusing to run: " << *refusal << ".\n"
                  << "Run it through ctest, which starts it as\n"
                  << "  scripts/sandbox daybrim_e2e_test\n";
        return 1;
    }
    daybrim::test::e2e::registerSharedServices();
    return RUN_ALL_TESTS();
}
