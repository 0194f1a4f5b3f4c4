/*
 * Compares the runtime record as dumped text, so the order of keys counts, not only their values.
 */
#include <gtest/gtest.h>

#include "lib/host_commands.h"

namespace velto::lib {
namespace {

TEST(RuntimeInfo, KeysInOrderWithThisBuildsPlatform) {
  EXPECT_EQ(
      runtime_info().dump(),
      R"({"platform":"linux","version":"0.8.3","capabilities":{"pdfium":false,"sqlite":false,"tray":true,"updater":true}})");
}

}  // namespace
}  // namespace velto::lib
