/*
 * Checks SHSORT, which sorts float keys in place and moves an array of integer tags along with
 * them. Both tests number the tags from 1 before the call, so afterwards a tag tells which place
 * its key came from. The table pins exact tag orders, also among equal keys, whose order the gaps
 * can change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "classic/classic.h"

namespace talvoren {
namespace {

struct SortCase {
  // Cases are filled by position, so the field order matters. In "Decreasing" 0.5 comes from place
  // 2, 0.3 from 3 and 0.2 from 1, hence tags 2, 3, 1.
  const char* name;
  std::vector<float> keys;
  int32_t DIR;
  std::vector<float> sorted;
  std::vector<int32_t> tags;
};

class SHSORTCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(SHSORTCases, KeysAndTags) {
  const SortCase& c = GetParam();
  std::vector<float> key = c.keys;
  std::vector<int32_t> tag(key.size());
  std::iota(tag.begin(), tag.end(), 1);
  SHSORT(key, static_cast<int32_t>(key.size()), tag, c.DIR);
  EXPECT_EQ(key, c.sorted);
  EXPECT_EQ(tag, c.tags);
}

// The names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Orders, SHSORTCases,
    ::testing::Values(
        SortCase{"Decreasing", {0.2f, 0.5f, 0.3f}, -1, {0.5f, 0.3f, 0.2f}, {2, 3, 1}},
        SortCase{"Increasing", {0.2f, 0.5f, 0.3f}, 1, {0.2f, 0.3f, 0.5f}, {1, 3, 2}},
        SortCase{"DirZeroIsDecreasing", {1, 2}, 0, {2, 1}, {2, 1}},
        SortCase{"EqualKeysStay", {4, 4, 4, 4}, -1, {4, 4, 4, 4}, {1, 2, 3, 4}},
        SortCase{"AlreadyOrdered", {3, 2, 1}, -1, {3, 2, 1}, {1, 2, 3}},
        // Gap 3 first: the 2 of place 4 jumps over the equal key of place 2.
        SortCase{"EqualKeysGapThree", {1, 2, 1, 2}, -1, {2, 2, 1, 1}, {4, 2, 3, 1}},
        // Gap 7 first: places 1 and 8 exchange, the ones between stay.
        SortCase{"EqualKeysGapSeven", {1, 1, 1, 1, 1, 1, 1, 2}, -1, {2, 1, 1, 1, 1, 1, 1, 1}, {8, 2, 3, 4, 5, 6, 7, 1}},
        SortCase{"Single", {0.5f}, -1, {0.5f}, {1}}),
    [](const ::testing::TestParamInfo<SortCase>& p) { return std::string(p.param.name); });

TEST(SHSORT, SortsOnlyTheFirstNAndCarriesTags) {
  std::vector<float> key = {0.3f, 0.9f, 0.1f, 0.7f, 0.5f, 0.8f, 0.2f, 0.6f, 0.4f, 1.0f, -5.0f};
  const std::vector<float> original = key;
  std::vector<int32_t> tag(key.size());
  std::iota(tag.begin(), tag.end(), 1);
  SHSORT(key, 10, tag, -1);
  EXPECT_TRUE(std::is_sorted(key.begin(), key.begin() + 10, std::greater<float>()));
  // Tags count from 1, hence the - 1: 1.0 stood at place 10, so tag[0] is 10 and original[9] is
  // read.
  for (size_t t = 0; t < 10; ++t) EXPECT_EQ(key[t], original[tag[t] - 1]) << t;
  EXPECT_EQ(key[10], -5.0f);
  EXPECT_EQ(tag[10], 11);
}

}  // namespace
}  // namespace talvoren
