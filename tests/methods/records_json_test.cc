// SPDX-License-Identifier: Apache-2.0
#include "methods/records_json.h"

#include <gtest/gtest.h>

#include "ipc/protocol.h"

namespace vorn::methods {
namespace {

using mxw01::Status;
using mxw01::Version;

// Encodes one status and one version record and compares the exact JSON text, so that reordering,
// renaming or dropping a key fails even where the values stay right.
TEST(RecordJson, StatusAndVersionCarryEveryKeyInFieldOrder) {
  EXPECT_EQ(ipc::EncodeValue(ToJson(Status{true, "Printing", 80, 35})),
            R"({"ok":true,"state":"Printing","battery":80,"temp":35})");
  EXPECT_EQ(ipc::EncodeValue(ToJson(Version{"V1.0", "Low pressure"})),
            R"({"version":"V1.0","printType":"Low pressure"})");
}

}  // namespace
}  // namespace vorn::methods
