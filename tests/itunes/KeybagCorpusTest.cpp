// The two real-size vectors: 10,000,000 PBKDF2-SHA256 iterations each.
#include "KeybagVectors.h"

TEST(KeybagCorpusTest, IosTenVectorsAtFullIterationCount)
{
    EXPECT_EQ(keybagvectors::checkVectors(true), 2);
}
