/*
 * Exercises a Swapvex, which holds a photo with its points on each of two sides and draws the face
 * of one side onto the photo of the other. Finished swaps are kept per direction and brow flag,
 * and setting either side drops them all. The colour fix is worked into a new image on each
 * request, starting from the kept result. The tests read transfersRun to tell a kept result from a
 * fresh transfer. Both sides must be filled before a swap gives anything.
 */
#include "faceswap/Swapvex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "faceswap/FaceOutline.h"
#include "faceswap/RGBABuffer.h"
#include "tests/faceswap/SyntheticFace.h"

namespace {

UIImagePtr flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = r;
    bytes[i + 1] = g;
    bytes[i + 2] = b;
    bytes[i + 3] = 255;
  }
  return UIImage::imageWithRGBA(bytes.data(), w, h);
}

// Returns an empty vector for a null image or a failed conversion. Two failures would compare
// equal, so the tests assert that their images exist before comparing bytes.
std::vector<std::uint8_t> bytesOf(const UIImagePtr& image) {
  RGBABuffer buffer;
  if (!image || imageToRGBA(image, &buffer, 0) != 0) return {};
  const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.pixels);
  std::vector<std::uint8_t> out(p, p + static_cast<std::size_t>(buffer.width) * buffer.height * 4);
  freeRGBAData(nullptr, buffer.pixels);
  return out;
}

// The photos differ in size, so a result's width tells which one served as the base, and each has
// one flat colour, so the offset between them is known in advance.
class SwapvexTest : public testing::Test {
 protected:
  void SetUp() override {
    face1 = syntheticFace(90, 100, 45, 55);
    face2 = syntheticFace(100, 95, 50, 50);
    swap.setFace1(flat(180, 200, 120, 100, 90), &face1);
    swap.setFace2(flat(200, 190, 170, 140, 110), &face2);
  }
  mm face1, face2;
  Swapvex swap;
};

TEST_F(SwapvexTest, RepeatedRequestIsServedFromTheCache) {
  const UIImagePtr first = swap.doTrans2(false, false);
  ASSERT_TRUE(first) << swap.lastReport().message;
  EXPECT_EQ(swap.transfersRun(), 1);
  // This compares pointers: the second request must hand out the very same image, not an equal
  // copy.
  EXPECT_EQ(swap.doTrans2(false, false), first);
  EXPECT_EQ(swap.transfersRun(), 1);
  EXPECT_EQ(swap.resultimg2(), first);
  EXPECT_EQ(first->size().width, 200) << "direction 2 draws onto image 2";
}

TEST_F(SwapvexTest, FixIsAppliedAfreshToTheCachedResult) {
  const UIImagePtr plain = swap.doTrans2(false, false);
  ASSERT_TRUE(plain);
  const UIImagePtr fixedA = swap.doTrans2(true, false);
  const UIImagePtr fixedB = swap.doTrans2(true, false);
  EXPECT_EQ(swap.transfersRun(), 1);
  ASSERT_TRUE(fixedA && fixedB);
  EXPECT_NE(fixedA, fixedB) << "a new image on every request";
  EXPECT_NE(fixedA, plain);
  EXPECT_EQ(bytesOf(fixedA), bytesOf(fixedB));
  // The fix is the offset the transfer measured: face 1 is darker than base 2 by about
  // (50, 40, 20).
  mm baseOutline{}, faceOutline{};
  buildFaceOutline(face2, baseOutline, false);
  buildFaceOutline(face1, faceOutline, false);
  // Repeats direction 2 outside the swap to learn its offset, which is face minus base: 120 - 170
  // = -50 for red, 100 - 140 = -40 for green and 90 - 110 = -20 for blue.
  rgbfix measured{};
  ASSERT_TRUE(
      transferFace(swap.faceimg2(), baseOutline, swap.faceimg1(), faceOutline, 0, 16, measured));
  EXPECT_NEAR(measured.r, -50, 1);
  EXPECT_NEAR(measured.g, -40, 1);
  EXPECT_NEAR(measured.b, -20, 1);
  const auto p = bytesOf(plain), f = bytesOf(fixedA);
  ASSERT_EQ(p.size(), f.size());
  // The offset applies to the whole picture, not just the face area: with -50, a red of 170
  // becomes 120 wherever it stands.
  for (std::size_t i = 0; i < p.size(); i += 4) {
    ASSERT_EQ(f[i], std::clamp(p[i] + measured.r, 0, 255)) << i;
    ASSERT_EQ(f[i + 1], std::clamp(p[i + 1] + measured.g, 0, 255)) << i;
    ASSERT_EQ(f[i + 2], std::clamp(p[i + 2] + measured.b, 0, 255)) << i;
  }
}

TEST_F(SwapvexTest, EachDirectionAndBrowFlagHasItsOwnResult) {
  const UIImagePtr d1 = swap.doTrans1(false, false);
  const UIImagePtr d1b = swap.doTrans1(false, true);
  const UIImagePtr d2 = swap.doTrans2(false, false);
  const UIImagePtr d2b = swap.doTrans2(false, true);
  ASSERT_TRUE(d1 && d1b && d2 && d2b);
  // Two directions times two brow flags make four separate transfers. The fixed requests further
  // down add none, as they start from these results.
  EXPECT_EQ(swap.transfersRun(), 4);
  EXPECT_EQ(swap.resultimg1(), d1);
  EXPECT_EQ(swap.resultimg1b(), d1b);
  EXPECT_EQ(swap.resultimg2(), d2);
  EXPECT_EQ(swap.resultimg2b(), d2b);
  EXPECT_NE(bytesOf(d2), bytesOf(d2b)) << "the brow outline covers more of the face";
  // With brow and fix, the brow result gets the brow offset.
  EXPECT_TRUE(swap.doTrans1(true, true));
  EXPECT_TRUE(swap.doTrans2(true, true));
  EXPECT_EQ(swap.transfersRun(), 4);
}

TEST_F(SwapvexTest, ChangingAFaceClearsAllFourCaches) {
  for (int side : {1, 2}) {
    ASSERT_TRUE(swap.doTrans1(false, false));
    ASSERT_TRUE(swap.doTrans1(false, true));
    ASSERT_TRUE(swap.doTrans2(false, false));
    ASSERT_TRUE(swap.doTrans2(false, true));
    // The count is read after the refill because the passes differ. The first runs four transfers
    // and then a fifth; the second finds the brow result of direction 2 still kept, so it refills
    // with three and ends at nine.
    const int before = swap.transfersRun();
    // The same photo and points go back in, so it is the act of setting a side, not a change in
    // its content, that must clear the results.
    if (side == 1)
      swap.setFace1(swap.faceimg1(), &face1);
    else
      swap.setFace2(swap.faceimg2(), &face2);
    EXPECT_FALSE(swap.resultimg1() || swap.resultimg1b() || swap.resultimg2() ||
                 swap.resultimg2b());
    ASSERT_TRUE(swap.doTrans2(false, true));
    EXPECT_EQ(swap.transfersRun(), before + 1);
  }
}

TEST_F(SwapvexTest, AddFaceUsesTheDetectorAndChangesNothingWithoutAFace) {
  ASSERT_TRUE(swap.doTrans1(false, false));
  const UIImagePtr image1 = swap.faceimg1();

  EXPECT_FALSE(swap.addFace1(flat(50, 50, 1, 2, 3))) << "no detector: no face";
  // This detector runs but finds nothing. The refused addFace1 must then leave the earlier image
  // and its 68 points in place.
  Swapvex noFace([](const UIImagePtr&) { return std::optional<mm>{}; });
  noFace.setFace1(image1, &face1);
  ASSERT_TRUE(noFace.doTrans1(false, false) == nullptr);  // side 2 is empty
  EXPECT_FALSE(noFace.addFace1(flat(50, 50, 1, 2, 3)));
  EXPECT_EQ(noFace.faceimg1(), image1);
  EXPECT_EQ(noFace.facepos1().np, 68);

  int calls = 0;
  // The detector captures calls by reference, so calls has to be declared first to outlive it. The
  // count proves that one addFace2 asks the detector just once.
  Swapvex found([&](const UIImagePtr&) {
    ++calls;
    return std::optional<mm>(syntheticFace(100, 95, 50, 50));
  });
  found.setFace1(image1, &face1);
  const UIImagePtr newImage = flat(200, 190, 170, 140, 110);
  EXPECT_TRUE(found.addFace2(newImage));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(found.faceimg2());
  EXPECT_EQ(found.facepos2().np, 68);
  EXPECT_TRUE(found.doTrans1(false, false));
}

TEST_F(SwapvexTest, StoredFacesComeInAndGoOut) {
  ASSERT_TRUE(swap.doTrans1(false, false));
  const CarObjPtr out = swap.getcarobj2();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->name().empty());
  EXPECT_EQ(out->image(), swap.faceimg2());
  const mm outPos = out->pos();
  // Compares the entire record, including the slots past np, so the points must go out as an
  // unaltered copy.
  EXPECT_EQ(std::memcmp(&outPos, &face2, sizeof(mm)), 0);

  // A stored face in: the side takes its image and points, and every kept result goes.
  auto car = std::make_shared<CarObj>();
  car->setImage(flat(160, 170, 10, 200, 10));
  car->setPos(syntheticFace(80, 85, 40, 45));
  swap.addCar1(car);
  EXPECT_EQ(swap.faceimg1(), car->image());
  EXPECT_EQ(swap.facepos1().x[8], car->pos().x[8]);
  EXPECT_FALSE(swap.resultimg1());
  const int before = swap.transfersRun();
  ASSERT_TRUE(swap.doTrans1(false, false));
  EXPECT_EQ(swap.transfersRun(), before + 1);

  // No stored face: the side is empty and swaps give nothing, without crashing.
  swap.addCar2(nullptr);
  EXPECT_FALSE(swap.faceimg2());
  EXPECT_EQ(swap.facepos2().np, 0);
  // Direction 1 had a kept result a moment ago, so getting null also shows that emptying side 2
  // discarded it, although the base photo on side 1 is still there.
  EXPECT_EQ(swap.doTrans1(false, false), nullptr);
}

TEST(Swapvex, AddFaceStraightensAndLimitsTheImage) {
  // This detector centres a face on whatever image it receives, so detection succeeds at any size
  // and only the size of the kept image is in question.
  Swapvex swap([](const UIImagePtr& image) {
    return std::optional<mm>(
        syntheticFace(image->size().width / 2, image->size().height / 2, 100, 120));
  });
  ASSERT_TRUE(swap.addFace1(flat(3000, 1000, 50, 60, 70)));
  EXPECT_EQ(swap.faceimg1()->size().width, 2048);
  EXPECT_EQ(swap.faceimg1()->size().height, 680);  // 1000 * 2048 / 3000, down to a multiple of 4
}

// A base outline off the side of its photo leaves the face nowhere to be blended: the transfer
// gives back only the warped base, which must not pass for a swap (nor be kept as one).
TEST_F(SwapvexTest, AFaceThatCannotBeBlendedGivesNoResult) {
  // The outline is centred 100 pixels left of the photo, while the photo and the other side stay
  // valid, so the refusal comes from the outline's position alone.
  const mm offPhoto = syntheticFace(-100, 100, 45, 55);
  swap.setFace1(flat(180, 200, 120, 100, 90), &offPhoto);
  EXPECT_EQ(swap.doTrans1(false, false), nullptr);
  EXPECT_EQ(swap.lastReport().status, TransferStatus::WarpedBaseOnly);
  EXPECT_FALSE(swap.lastReport().message.empty());
  EXPECT_EQ(swap.resultimg1(), nullptr);
  // Asking for the colour fix must not get round the refusal by tinting the warped base.
  EXPECT_EQ(swap.doTrans1(true, false), nullptr);

  // Asked for, the warped base is the result.
  TransferOptions warpOnly;
  warpOnly.blendFace = false;
  swap.setTransferOptions(warpOnly);
  // The same request now succeeds with neither side set again: the refusal left no trace that
  // would block a later swap.
  EXPECT_NE(swap.doTrans1(false, false), nullptr);
}

TEST(Swapvex, UnsetSidesGiveNoResult) {
  Swapvex swap;
  EXPECT_EQ(swap.doTrans1(false, false), nullptr);
  EXPECT_EQ(swap.doTrans2(true, true), nullptr);
  EXPECT_FALSE(swap.lastReport().message.empty());
  swap.setFace1(nullptr, nullptr);
  EXPECT_EQ(swap.doTrans1(false, false), nullptr);
  // With a side missing, the request is turned down before any transfer starts, so the counter
  // stays at zero even though a message is left.
  EXPECT_EQ(swap.transfersRun(), 0);
}

}  // namespace
