/*
 * Checks how a sample's description, a property list in a folder, becomes a SampleItem and then
 * something that can be opened. Loading is lenient: it returns an item even for a missing or bad
 * description, sets the media paths from the folder and number, and keeps a complaint about bad
 * values in problem. Preparing is strict: it builds the video objects from the loaded keys and
 * media, or returns false with a reason. The last test also runs the writer and loads what it
 * wrote.
 */
#include "overlay/SampleItem.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "overlay/DVObj.h"
#include "overlay/engine/SampleWriters.h"
#include "platform/foundation/FileSystem.h"
#include "tests/overlay/engine/LayeringMovies.h"
#include "tests/platform/media/FakeMediaAsset.h"

namespace {

// Removes what an earlier run left, so an old description or movie can't make a test pass. The
// caller gets an empty folder that exists.
std::string freshFolder(const std::string& name) {
  const std::string folder = layering_movies::scratchFolder() + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// ASSERT leaves only this helper when the write fails; the calling test is marked as failed but
// runs on.
void writeText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(writeFileAtomically(path, text.data(), text.size()));
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

// The values go in as they are, so each must already be a complete element such as real makes.
// That lets a test slip in a string where a number belongs.
std::string numbers(const char* key, const std::vector<std::string>& values) {
  std::string out = "<key>" + std::string(key) + "</key><array>";
  for (const auto& v : values) out += v;
  return out + "</array>";
}

std::string real(double v) { return "<real>" + std::to_string(v) + "</real>"; }

}  // namespace

TEST(SampleLoader, NumbersBecomeKeysFiveAtATime) {
  // Five numbers make one key, in the order time, x, y, width, height. The second key takes
  // numbers 5 to 9, so its time is 5, its x is 6 and its height is 9. Twelve numbers fill two keys
  // and leave two over.
  PropertyList::Array twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(PropertyList::real(i));
  const auto keys = cropItemsFromNumbers(PropertyList::array(twelve));
  ASSERT_EQ(keys.size(), 2u) << "the last two numbers are ignored";
  EXPECT_EQ(keys[1].tm, 5);
  EXPECT_EQ(keys[1].rc.origin.x, 6);
  EXPECT_EQ(keys[1].rc.size.height, 9);
  // Strings, integers and reals may be mixed within one key, as long as each can be read as a
  // number.
  const auto strings = cropItemsFromNumbers(PropertyList::array(
      {PropertyList::string("0.5"), PropertyList::string("10"), PropertyList::integer(20),
       PropertyList::string("300.25"), PropertyList::real(200)}));
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_FLOAT_EQ(strings[0].tm, 0.5f);
  EXPECT_EQ(strings[0].rc.size.width, 300.25);
  // Five numbers inside a single string are no array, so they give no keys.
  EXPECT_TRUE(cropItemsFromNumbers(PropertyList::string("1 2 3 4 5")).empty());
}

TEST(SampleLoader, ModesPathsAndMissingDescriptions) {
  const std::string folder = freshFolder("modes");
  writeText(folder + "/exp2.plist",
            plist("<key>type</key><string>2</string>" +
                  numbers("backAr", {real(0), real(0), real(0), real(640), real(360)}) +
                  numbers("frontAr", {real(0), real(0), real(0), real(64), real(64)}) +
                  numbers("posAr", {real(0), real(10), real(10), real(100), real(80)})));
  // The second argument picks exp2.plist and the file names; the mode comes from the type inside
  // it. Both happen to be 2 here.
  const SampleItemPtr image = loadSampleItem(folder, 2);
  EXPECT_EQ(image->type, kSampleImageOverVideo);
  EXPECT_TRUE(image->frontAr.empty()) << "mode 2 has no foreground video";
  EXPECT_EQ(image->backAr.size(), 1u);
  // In this mode the foreground is a still picture, hence the jpg name, while the background stays
  // a movie.
  EXPECT_EQ(image->frontPath, folder + "/file2_f.jpg");
  EXPECT_EQ(image->backPath, folder + "/file2_b.mp4");
  EXPECT_EQ(image->resultThumb, folder + "/thumb2_r.jpg");
  EXPECT_TRUE(image->problem.empty());

  // No exp5.plist exists. The item falls back to video over video with empty keys, yet its paths
  // are filled in from the number.
  const SampleItemPtr missing = loadSampleItem(folder, 5);
  EXPECT_EQ(missing->type, kSampleVideoOverVideo);
  EXPECT_TRUE(missing->frontAr.empty() && missing->backAr.empty() && missing->posAr.empty());
  EXPECT_EQ(missing->backPath, folder + "/file5_b.mp4");
  std::string why;
  EXPECT_FALSE(prepareSampleItem(missing, &why)) << "no keys, so nothing opens";
  EXPECT_FALSE(why.empty());
}

// Bad numbers load (the list still shows the sample) but never prepare, as a missing file.
TEST(SampleLoader, BadNumbersMakeTheSampleNotOpen) {
  const std::string folder = freshFolder("bad");
  const std::string good = numbers("posAr", {real(0), real(10), real(10), real(100), real(80)});
  const std::string front = numbers("frontAr", {real(0), real(0), real(0), real(64), real(64)});
  const std::string back = numbers("backAr", {real(0), real(0), real(0), real(640), real(360)});
  // Each body spoils one thing in a description that is otherwise complete, so the refusal can
  // only come from that value. In the 3-pixel case the height of 40 is fine and the width alone is
  // too small.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not a number",
       "<key>type</key><string>0</string>" + good + back +
           numbers("frontAr", {real(0), "<string>nan</string>", real(0), real(64), real(64)})},
      {"no number at all",
       "<key>type</key><string>0</string>" + good + back +
           numbers("frontAr", {real(0), "<string>left</string>", real(0), real(64), real(64)})},
      {"infinite",
       "<key>type</key><string>0</string>" + good + front +
           numbers("backAr", {real(0), "<string>inf</string>", real(0), real(64), real(64)})},
      {"a 3-pixel key", "<key>type</key><string>0</string>" + front + back +
                            numbers("posAr", {real(0), real(0), real(0), real(3), real(40)})},
      {"mode 5", "<key>type</key><integer>5</integer>" + good + front + back},
      {"mode -1", "<key>type</key><string>-1</string>" + good + front + back},
      {"mode not a number", "<key>type</key><string>video</string>" + good + front + back},
  };
  int n = 1;
  // Each case writes under its own number, so no case reads the description of the one before.
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    writeText(folder + "/exp" + std::to_string(n) + ".plist", plist(body));
    const SampleItemPtr item = loadSampleItem(folder, n);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->problem.empty());
    std::string why;
    EXPECT_FALSE(prepareSampleItem(item, &why));
    EXPECT_FALSE(why.empty());
    ++n;
  }
}

TEST(SampleLoader, WrittenSamplesReadBackAndPrepare) {
  const std::string folder = freshFolder("roundtrip");
  // This folder is shared by the whole process and the writer takes it from there, so it is set
  // before writing and cleared at the end for the tests that follow.
  setSampleExportFolder(folder);
  layering_movies::Spec spec;
  spec.width = 96;
  spec.height = 64;
  spec.seconds = 1;
  const std::string path = layering_movies::movie("sample_side.mp4", spec);
  // The loader expects the two movies beside the description under these names, so they are put
  // there by hand; the same clip serves both sides.
  std::filesystem::copy_file(path, folder + "/file1_f.mp4");
  std::filesystem::copy_file(path, folder + "/file1_b.mp4");
  // The sizes and offsets are whole quarters, which binary numbers hold exactly, so they can be
  // compared for equality after the trip through text. The time 0.7 is not exact and gets a float
  // comparison.
  const std::vector<CropItem> fore = {CropItem{0, CGRectMake(0.5, 1.25, 64.75, 48)},
                                      CropItem{0.7f, CGRectMake(10, 8, 64.75, 48)}};
  const std::vector<CropItem> back = {CropItem{0, CGRectMake(0, 0, 96, 64)}};
  const std::vector<CropItem> placement = {CropItem{0.1f, CGRectMake(3, 4, 40.5, 30)}};
  auto asset = AVURLAsset::URLAssetWithURL(path);
  writeSampleVideoVideo(makeCropVideoItem(asset, fore), makeCropVideoItem(asset, back), placement,
                        1);
  const SampleItemPtr item = loadSampleItem(folder, 1);
  ASSERT_TRUE(item->problem.empty()) << item->problem;
  EXPECT_EQ(item->type, kSampleVideoOverVideo);
  ASSERT_EQ(item->frontAr.size(), 2u);
  EXPECT_FLOAT_EQ(item->frontAr[1].tm, 0.7f);
  EXPECT_EQ(item->frontAr[0].rc.origin.y, 1.25);
  EXPECT_EQ(item->frontAr[0].rc.size.width, 64.75);
  ASSERT_EQ(item->posAr.size(), 1u);
  EXPECT_FLOAT_EQ(item->posAr[0].tm, 0.1f);
  std::string why;
  ASSERT_TRUE(prepareSampleItem(item, &why)) << why;
  // Loading alone gives keys and paths; the two video objects are checked only after preparing,
  // each with a built item and the keys that were loaded.
  ASSERT_TRUE(item->frontObj && item->backObj);
  EXPECT_TRUE(item->frontObj->item && item->backObj->item);
  EXPECT_EQ(item->frontObj->car.size(), 2u);
  // Each choice prepares anew.
  const auto first = item->frontObj;
  ASSERT_TRUE(prepareSampleItem(item));
  EXPECT_NE(item->frontObj, first);
  // A video side that is no movie does not open.
  writeText(folder + "/file1_b.mp4", "not a movie at all");
  // The item is loaded again and its description is still good, so the refusal comes from the
  // overwritten movie.
  EXPECT_FALSE(prepareSampleItem(loadSampleItem(folder, 1), &why));
  setSampleExportFolder("");
}
