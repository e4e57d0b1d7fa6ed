/*
 * Looks up two names in the real command table: the exact one yields the version string, the
 * misspelt one a not-found error.
 */
#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"

using namespace qrn;

TEST(Smoke, VersionThroughTable) {
    Runtime runtime(1, 2);
    StateRegistry states;
    Dispatcher d(command_table(), states, runtime);
    auto r = d.call_inline("get_app_version", Json::object());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "1.2.20");
    auto nf = d.call_inline("get_app_versio", Json::object());
    EXPECT_EQ(nf.error(), "command get_app_versio not found");
}
