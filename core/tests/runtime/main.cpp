// The runtime tests' entry. Each test process (ctest runs one per test) moves
// into a network namespace of its own before anything else runs, so that the
// managed server's fixed port 18080 is private to it: runs of colleagues and
// of other tests never meet there.
//
// Started as `runtime_tests --host ...` the binary instead plays the
// application for the tests that end it by force (see runtime_host.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime_host.h"
#include "support/private_network.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--host") return tamsel::testing::run_host(argc - 1, argv + 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) {
        std::string failure = tamsel::testing::enter_private_network();
        if (!failure.empty()) {
            std::fprintf(stderr,
                         "runtime_tests: no private network namespace (%s); port 18080 is shared with the machine\n",
                         failure.c_str());
        }
    }
    return RUN_ALL_TESTS();
}
