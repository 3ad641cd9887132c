#include "internal/info/env.h"

#include <gtest/gtest.h>

namespace info {
namespace {

TEST(Env, GetenvTakesTheLastMatchInAnyCase) {
  const EnvList env = {"Path=A", "HOME=/h", "broken", "PATH=B", "EMPTY="};
  EXPECT_EQ(Getenv(env, "PATH"), "B");
  EXPECT_EQ(Getenv(env, "path"), "B");
  EXPECT_EQ(Getenv(env, "broken"), "");
  EXPECT_EQ(Getenv(env, "EMPTY"), "");
  EXPECT_EQ(Getenv(env, "MISSING"), "");
}

TEST(Env, SetenvReplacesEveryCaseAndAppends) {
  const EnvList env = {"Path=A", "X=1", "PATH=B", "PATH"};
  EXPECT_EQ(Setenv(env, "PATH", "C"), (EnvList{"X=1", "PATH=C"}));
  EXPECT_EQ(env.size(), 4u);  // the given list is left as it was
  EXPECT_EQ(Setenv({}, "A", "b=c"), (EnvList{"A=b=c"}));
}

TEST(Env, FilterAgentEnvDropsOnlyTheAgentsVariables) {
  const EnvList env = {"velmora_token=x", "VELMORA_=1",   "VELMORA=1",
                       "MY_VELMORA_X=1",  "Velmora_Shot", "HOME=/h"};
  EXPECT_EQ(FilterAgentEnv(env), (EnvList{"VELMORA=1", "MY_VELMORA_X=1", "HOME=/h"}));
}

}  // namespace
}  // namespace info
