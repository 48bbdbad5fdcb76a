#include <gtest/gtest.h>

#include <memory>

#include "model_runtime/managed_runtime.h"
#include "tamsel/shell.h"

namespace tamsel::shell {
namespace {

// Shared state is looked up by type, so a second value of a type would be
// ambiguous: registering one stops start-up with the start-up failure status.
TEST(BuilderDeathTest, ASecondValueOfARegisteredTypeStopsStartUp) {
    EXPECT_EXIT(
        {
            Builder builder;
            builder.manage(std::make_shared<ManagedRuntime>());
            builder.manage(std::make_shared<ManagedRuntime>());
        },
        ::testing::ExitedWithCode(101), "registered twice");
}

}  // namespace
}  // namespace tamsel::shell
