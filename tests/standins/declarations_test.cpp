// The plugin declares the appliance functions it calls on its own; seeing both its
// declarations and the stand-ins' in one unit makes the compiler reject any mismatch of
// the signatures.
#include "kepacore.h"
#include "kepadb.h"
#include "kepanetsdk.h"
#include "kepasdk.h"
#include "platform/kepadb_client.h"
#include "platform/system_utilities.h"

#include <gtest/gtest.h>

TEST(PlatformDeclarations, MatchTheStandIns) {
  EXPECT_EQ(&::KEPADBConnect, &::KEPADBConnect);  // compiling this unit is the check
}
