// The selection's rules: single or multiple choice, order and renumbering, an empty
// selection, and the copy handed out.

#include "app/picker/PQSelection.h"

#include <gtest/gtest.h>

namespace {

// A new object comes back on each call, so two assets with the same id are different pointers and
// can only match by identifier.
PHAssetPtr asset(const std::string& id) {
  PHAsset::Fields fields;
  fields.localIdentifier = id;
  return std::make_shared<const PHAsset>(fields);
}

std::vector<std::string> ids(const PQSelection& selection) {
  std::vector<std::string> out;
  for (const auto& a : selection.assets()) out.push_back(a->localIdentifier());
  return out;
}

TEST(PQSelection, SingleChoiceReplacesMultipleAppends) {
  auto a = asset("a.jpg"), b = asset("b.jpg");
  PQSelection single;
  single.selectAsset(a, false);
  single.selectAsset(b, false);
  EXPECT_EQ(ids(single), (std::vector<std::string>{"b.jpg"}));

  PQSelection multiple;
  multiple.selectAsset(a, true);
  multiple.selectAsset(b, true);
  // This is a different object from the first one, so a match by pointer would give three entries
  // here instead of two.
  multiple.selectAsset(asset("a.jpg"), true);  // the same picture fetched again
  EXPECT_EQ(ids(multiple), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST(PQSelection, PositionsRenumberWhenAChoiceGoes) {
  auto a = asset("a"), b = asset("b"), c = asset("c");
  PQSelection s;
  for (const auto& x : {a, b, c}) s.selectAsset(x, true);
  EXPECT_EQ(s.indexOf(*c), 2u);
  EXPECT_TRUE(s.deselectAsset(*a));
  // Positions count from zero and close up: with a gone, b moves from 1 to 0 and c from 2 to 1. An
  // asset not chosen has no position, which is distinct from position 0.
  EXPECT_EQ(s.indexOf(*b), 0u);
  EXPECT_EQ(s.indexOf(*c), 1u);
  EXPECT_FALSE(s.indexOf(*a));
  EXPECT_FALSE(s.deselectAsset(*a)) << "an asset not chosen leaves the selection alone";
  EXPECT_EQ(s.count(), 2u);
}

TEST(PQSelection, EmptySelectionHasNoFirstAndCountZero) {
  PQSelection s;
  EXPECT_EQ(s.first(), nullptr);
  EXPECT_EQ(s.count(), 0u);
  s.selectAsset(nullptr, true);
  EXPECT_EQ(s.count(), 0u);
}

TEST(PQSelection, HandsOutACopyThatLaterChoicesDoNotTouch) {
  PQSelection s;
  s.selectAsset(asset("a"), true);
  auto copy = s.assets();
  s.selectAsset(asset("b"), true);
  s.removeAll();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0]->localIdentifier(), "a");
}

TEST(PQSelection, KeepsOnlyWhatTheLibraryStillHolds) {
  auto a = asset("a"), b = asset("b");
  PQSelection s;
  s.selectAsset(a, true);
  s.selectAsset(b, true);
  // The fetched b is a new object, so it must be matched by identifier. The result tells whether
  // anything was dropped: true while a goes, then false when the same list changes nothing.
  PHFetchResult<PHAsset> now({asset("b")}, nullptr);
  EXPECT_TRUE(s.keepOnly(now));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(s.keepOnly(now));
}

}  // namespace
