// A test program that ctest runs as one of several shards learns its shard
// from GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX. GoogleTest has read them by
// the time the global environments are set up; they are removed then, so
// that a test which starts its own program again (to run one case in a
// changed setting) gets that case run, not the part of it that would fall
// to the parent's shard (often nothing, which would pass unseen).

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class ForgetTheShard : public testing::Environment {
public:
    void SetUp() override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
    }
};

// GoogleTest owns and runs the environment.
[[maybe_unused]] testing::Environment* const forgetTheShard = testing::AddGlobalTestEnvironment(new ForgetTheShard);

} // namespace
