// The two real-size vectors: 10,000,000 PBKDF2-SHA256 iterations each.
#include "KeybagVectors.h"

#include "itunes/Keybag.h"

#include <gtest/gtest.h>

TEST(KeybagCorpusTest, IosTenVectorsAtFullIterationCount)
{
    int checked = 0;
    for (const keybagvectors::Vector& v : keybagvectors::load()) {
        if (v.dpic < 10000000)
            continue;
        _KeybagInfo keybag = parseKeybag(v.keybag);
        ASSERT_TRUE(unlockWithPasscode(v.password.toUtf8(), keybag));
        EXPECT_EQ(keybag.classKeys.value(1).value("KEY"), v.classKey);
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}
