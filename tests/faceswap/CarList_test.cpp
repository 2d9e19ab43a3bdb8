/*
 * Exercises the catalogue of faces, in which a face is a JPEG and a point file of the same name,
 * and the saving and loading of a single face. CarList puts the names from a built-in folder and
 * then from the user's folder into one array, and loadObj reads a face by its index in that array.
 * The fixture builds both folders and sets the environment variables that lead to them before a
 * test makes a list. The tests then compare the names, the loaded points and the files on disk.
 */
#include "faceswap/CarList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "faceswap/CarObj.h"
#include "faceswap/PointFile.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& file, const std::string& text = "x") {
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // caller changes its time or lists it.
  std::ofstream(file, std::ios::binary) << text;
}

UIImagePtr SolidImage(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 200;
    pixels[i + 1] = 120;
    pixels[i + 2] = 40;
    pixels[i + 3] = 255;
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

// Slots from n on stay zero, and n must not exceed the 256 slots. Different bases tell sets of
// points apart: x[0] is the base itself and y[0] twice the base.
mm Points(int n, float base) {
  mm points{};
  for (int i = 0; i < n; ++i) {
    points.x[i] = base + static_cast<float>(i);
    points.y[i] = base * 2 + static_cast<float>(i);
  }
  points.np = n;
  return points;
}

// A resource folder and a documents folder of its own for each test, with the default face
// shape in place: one point at the middle of the 1024-unit square.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "catalogue-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, which is why it is given a writable buffer.
    root_ = mkdtemp(pattern.data());
    resources_ = root_ / "resources";
    documents_ = root_ / "faceswap";
    fs::create_directories(resources_ / "pvo.bundle");
    fs::create_directories(resources_ / "faces.bundle");
    fs::create_directories(documents_);
    mm shape{};
    shape.x[0] = 512;
    shape.y[0] = 512;
    shape.np = 1;
    ASSERT_TRUE(writePointFile(resources_ / "pvo.bundle" / "fdef.pt", shape));
    // Both must be set before a list looks for its folders. The user's folder is found as
    // faceswap/faces below XDG_DATA_HOME, which is why documents_ has that name. The environment
    // belongs to the whole process, so these tests cannot run side by side in one.
    setenv("FACESWAP_RESOURCES", resources_.c_str(), 1);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A built-in face and the catalogue over it, loaded.
  CarList Loaded(LandmarkDetection detect = {}) {
    CarList list("faces.bundle", "faces", "jpg", std::move(detect));
    list.load();
    return list;
  }

  void AddBuiltIn(const std::string& name) {
    CarObj car;
    car.setImage(SolidImage(320, 320));
    car.setPos(Points(68, 5));
    // A failed ASSERT here leaves only this helper, not the test that called it. Call the helper
    // before Loaded, since the folder is read on load.
    ASSERT_TRUE(car.save(name, (resources_ / "faces.bundle").string()));
  }

  fs::path root_, resources_, documents_;
};

TEST(CarListListing, KeepsOnlyOneDotNamesWithTheExtensionInByteOrder) {
  std::string pattern = (fs::temp_directory_path() / "listing-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  // Left out are the capital JPG, the names with two dots, other extensions, the name without one
  // and the folder, whose jpgs is not jpg.
  for (const char* entry :
       {"a.jpg", "b.JPG", "c.jpg.bak", "d.png", "e", "9.jpg", "10.jpg", "F2020-01-10-00-00-00.jpg",
        "F2020-01-02-00-00-00.jpg", "Z.jpg", "\xC3\xA9.jpg", "x.y.jpg", "f.pt"})
    Touch(dir / entry);
  fs::create_directory(dir / "sub.jpgs");
  // Bytes are compared as unsigned: '1' sorts before '9' whatever the number, capitals before
  // small letters, and 0xC3 after all ASCII.
  const std::vector<std::string> want = {
      "10", "9", "F2020-01-02-00-00-00", "F2020-01-10-00-00-00", "Z", "a", "\xC3\xA9"};
  EXPECT_EQ(CarList::listFile(dir.string(), "jpg"), want);
  EXPECT_EQ(CarList::listFile(dir.string(), "pt"), std::vector<std::string>{"f"});
  EXPECT_TRUE(CarList::listFile((dir / "missing").string(), "jpg").empty());
  fs::remove_all(dir);
}

TEST_F(Catalogue, LoadPutsBuiltInItemsFirst) {
  // Added in reverse, so that the order asserted below has to come from sorting and not from
  // creation.
  AddBuiltIn("b2");
  AddBuiltIn("b1");
  fs::create_directories(documents_ / "faces");
  // A single byte that is no JPEG: the name alone is enough to be listed.
  Touch(documents_ / "faces" / "u1.jpg");
  CarList list = Loaded();
  EXPECT_EQ(list.ar, (std::vector<std::string>{"b1", "b2", "u1"}));
  EXPECT_EQ(list.ar1count, 2);
  EXPECT_EQ(list.ar2count, 1);
  EXPECT_EQ(list.dpath(1), resources_.string() + "/faces.bundle");
  EXPECT_EQ(list.dpath(2), documents_.string() + "/faces");
  EXPECT_EQ(list.loadObj(3), nullptr);
  EXPECT_EQ(list.loadObj(-1), nullptr);
  const CarObjPtr first = list.loadObj(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "b1");
  ASSERT_NE(first->image(), nullptr);
  EXPECT_EQ(first->image()->size().width, 320);
  EXPECT_EQ(first->pos().np, 68);
  // Points(68, 5) puts x[3] at 5 + 3.
  EXPECT_EQ(first->pos().x[3], 8.0f);
}

TEST_F(Catalogue, FacesAddedInOneSecondKeepTheirOwnFiles) {
  AddBuiltIn("b1");
  CarList list = Loaded();
  CarObj one, two, three;
  one.setImage(SolidImage(240, 160));
  one.setPos(Points(68, 1));
  two.setImage(SolidImage(160, 240));
  two.setPos(Points(68, 2));
  three.setImage(SolidImage(160, 160));
  three.setPos(Points(68, 3));
  ASSERT_TRUE(list.addObj(one));
  ASSERT_TRUE(list.addObj(two));
  ASSERT_TRUE(list.addObj(three));
  ASSERT_EQ(list.ar.size(), 4u);
  // A name is made from a time in whole seconds, which three quick saves would share. The names
  // must still differ, keep the plain length and, as the reload below shows, sort in the order of
  // adding.
  EXPECT_NE(one.name(), two.name());
  EXPECT_NE(two.name(), three.name());
  EXPECT_NE(one.name(), three.name());
  EXPECT_EQ(one.name().rfind("F", 0), 0u);
  EXPECT_EQ(one.name().size(), std::strlen("F2020-03-04-05-06-07"));
  // addObj extends ar, now four names, but the counts stay as load left them: one built-in and no
  // user face.
  EXPECT_EQ(list.ar1count, 1);
  EXPECT_EQ(list.ar2count, 0);

  // Reloaded from disk, each face has its own photo and points, in the order added.
  CarList again = Loaded();
  ASSERT_EQ(again.ar, list.ar);
  const float bases[] = {1, 2, 3};
  const double widths[] = {240, 160, 160};
  for (int i = 0; i < 3; ++i) {
    const CarObjPtr car = again.loadObj(1 + i);
    ASSERT_NE(car, nullptr);
    ASSERT_NE(car->image(), nullptr);
    EXPECT_EQ(car->image()->size().width, widths[i]) << i;
    EXPECT_EQ(car->pos().x[0], bases[i]) << i;
    EXPECT_EQ(fs::file_size(documents_ / "faces" / (car->name() + ".pt")), kPointFileSize);
  }
  // No temporary file is left beside the faces.
  for (const auto& entry : fs::directory_iterator(documents_ / "faces"))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(Catalogue, BuiltInItemsCanBeNeitherUpdatedNorRemoved) {
  AddBuiltIn("b1");
  AddBuiltIn("b2");
  CarList list = Loaded();
  CarObj user;
  user.setImage(SolidImage(160, 160));
  user.setPos(Points(68, 9));
  ASSERT_TRUE(list.addObj(user));
  const std::vector<std::string> before = list.ar;
  const fs::path builtInPoints = resources_ / "faces.bundle" / "b2.pt";
  // Kept to show that the refused update did not write to the file at all.
  const auto builtInTime = fs::last_write_time(builtInPoints);

  CarObj edited = *list.loadObj(1);
  edited.setPos(Points(68, 50));
  EXPECT_FALSE(list.updateObj(edited));
  EXPECT_FALSE(list.removeObj("b2"));
  EXPECT_FALSE(list.removeObj("nobody"));
  EXPECT_EQ(list.ar, before);
  EXPECT_EQ(list.ar1count, 2);
  EXPECT_EQ(fs::last_write_time(builtInPoints), builtInTime);
  EXPECT_EQ(readPointFile(builtInPoints)->x[0], 5.0f);
  EXPECT_TRUE(fs::exists(resources_ / "faces.bundle" / "b2.jpg"));

  // The user's own face can be both.
  CarObj userEdited = *list.loadObj(2);
  userEdited.setPos(Points(68, 70));
  EXPECT_TRUE(list.updateObj(userEdited));
  EXPECT_EQ(list.loadObj(2)->pos().x[0], 70.0f);
  EXPECT_TRUE(list.removeObj(user.name()));
  EXPECT_EQ(list.ar, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_FALSE(fs::exists(documents_ / "faces" / (user.name() + ".jpg")));
  EXPECT_FALSE(fs::exists(documents_ / "faces" / (user.name() + ".pt")));
}

TEST_F(Catalogue, DamagedPointFilesAreDetectedAgainAndRewritten) {
  AddBuiltIn("b1");
  fs::create_directories(documents_ / "faces");
  const fs::path folder = documents_ / "faces";
  const auto good = pointFileBytes(Points(68, 5));
  auto bytesWith = [&](std::size_t at, const void* value) {
    // Overwrites four bytes of a sound file. The 256 x values come first, four bytes each, so 4 *
    // 10 is x[10]; the count follows both coordinate arrays at 2 * 256 * 4 = 2048.
    std::string b(good.begin(), good.end());
    std::memcpy(b.data() + at, value, 4);
    return b;
  };
  const std::int32_t badCount = 300;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    bool present;
    std::string bytes;
  };
  // Sound to the reader, but no face: another count, far off the photo, or on one spot.
  auto noFace = [](int count, float x, float y, float step, bool nanRest) {
    mm points{};
    for (int i = 0; i < 256; ++i) {
      const bool used = i < count;
      points.x[i] = used ? x + static_cast<float>(i) * step : (nanRest ? std::nanf("") : 0.0f);
      points.y[i] = used ? y + static_cast<float>(i) * step : (nanRest ? std::nanf("") : 0.0f);
    }
    points.np = count;
    const auto bytes = pointFileBytes(points);
    return std::string(bytes.begin(), bytes.end());
  };
  const Case cases[] = {
      {"missing", false, ""},
      {"2051 bytes", true, std::string(good.begin(), good.end() - 1)},
      {"2053 bytes", true, std::string(good.begin(), good.end()) + "x"},
      {"count 300", true, bytesWith(2048, &badCount)},
      {"NaN x", true, bytesWith(4 * 10, &nan)},
      {"no points", true, noFace(0, 0, 0, 0, false)},
      {"5 points", true, noFace(5, 20, 20, 10, false)},
      {"27 points, NaN in the unused slots", true, noFace(27, 20, 20, 3, true)},
      {"68 points at the range's edge", true, noFace(68, 65536, 65536, -1, false)},
      {"68 points on one spot", true, noFace(68, 100, 100, 0, false)},
  };
  int detections = 0;
  const mm detected = Points(68, 33);
  // The list calls this later and it holds references, so detections and detected are declared
  // before the list and outlive it.
  CarList list("faces.bundle", "faces", "jpg", [&](const UIImagePtr& image) -> std::optional<mm> {
    ++detections;
    EXPECT_NE(image, nullptr);
    return detected;
  });
  for (const Case& c : cases) {
    CarObj car;
    car.setImage(SolidImage(240, 240));
    car.setPos(Points(68, 5));
    ASSERT_TRUE(car.save("u", folder.string()));
    // save also wrote a sound point file; it has to go, or the missing case would find it.
    fs::remove(folder / "u.pt");
    if (c.present) Touch(folder / "u.pt", c.bytes);
    list.load();
    const int before = detections;
    const CarObjPtr loaded = list.loadObj(1);
    ASSERT_NE(loaded, nullptr) << c.what;
    // Exactly one more detection: the damaged file is not accepted, and the detector is not run
    // twice.
    EXPECT_EQ(detections, before + 1) << c.what;
    EXPECT_EQ(loaded->pos().x[0], 33.0f) << c.what;
    EXPECT_EQ(fs::file_size(folder / "u.pt"), kPointFileSize) << c.what;
    ASSERT_TRUE(readPointFile(folder / "u.pt").has_value()) << c.what;
    EXPECT_EQ(readPointFile(folder / "u.pt")->x[0], 33.0f) << c.what;
  }
  // A sound file is taken as it is: no detection.
  const int before = detections;
  EXPECT_EQ(list.loadObj(1)->pos().x[0], 33.0f);
  EXPECT_EQ(detections, before);
}

TEST_F(Catalogue, WithoutAFaceTheDefaultShapeIsFittedAndWritten) {
  const fs::path folder = documents_ / "faces";
  struct Case {
    int width, height;
    float x, y;
  };
  // The default shape's only point, 512 of 1024, is the middle of its square and must land in the
  // middle of the photo: (300, 400) in 600 x 800.
  const Case cases[] = {{600, 800, 300, 400}, {800, 600, 400, 300}};
  CarList list("faces.bundle", "faces", "jpg",
               [](const UIImagePtr&) -> std::optional<mm> { return std::nullopt; });
  for (const Case& c : cases) {
    CarObj car;
    car.setImage(SolidImage(c.width, c.height));
    // In the first round the folder does not exist yet, so save has to create it.
    ASSERT_TRUE(car.save("u", folder.string()));
    // Removed so that loading has to look for a face; the detector finds none and the default
    // shape is used.
    fs::remove(folder / "u.pt");
    list.load();
    const CarObjPtr loaded = list.loadObj(0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->pos().np, 1);
    EXPECT_EQ(loaded->pos().x[0], c.x);
    EXPECT_EQ(loaded->pos().y[0], c.y);
    EXPECT_EQ(readPointFile(folder / "u.pt")->y[0], c.y);
  }
}

TEST_F(Catalogue, AFailedSaveKeepsTheEarlierFace) {
  const fs::path folder = documents_ / "faces";
  CarObj car;
  car.setImage(SolidImage(160, 160));
  car.setPos(Points(68, 4));
  ASSERT_TRUE(car.save("u", folder.string()));
  CarObj broken;
  broken.setImage(SolidImage(160, 160));
  mm bad = Points(68, 6);
  // Far more than the 256 slots, so the point file cannot be written and the save must fail
  // without touching the earlier pair.
  bad.np = 999;
  broken.setPos(bad);
  EXPECT_FALSE(broken.save("u", folder.string()));
  CarObj noImage;
  EXPECT_FALSE(noImage.save("u", folder.string()));
  CarObj loaded;
  EXPECT_TRUE(loaded.load("u", folder.string(), {}));
  // 4 is from the first save; 6 would mean that the failed one got through.
  EXPECT_EQ(loaded.pos().x[0], 4.0f);
  // A face whose JPEG is gone has no image; its points stay as they were stored.
  fs::remove(folder / "u.jpg");
  CarObj orphan;
  EXPECT_FALSE(orphan.load("u", folder.string(), {}));
  EXPECT_EQ(orphan.image(), nullptr);
  EXPECT_EQ(orphan.pos().x[0], 4.0f);
}

TEST_F(Catalogue, LoadClearsWhatInterruptedSavesLeftButNoFace) {
  const fs::path folder = documents_ / "faces";
  CarObj car;
  car.setImage(SolidImage(160, 160));
  car.setPos(Points(68, 4));
  ASSERT_TRUE(car.save("F2026-01-02-03-04-05", folder.string()));
  // An hour is old enough to be a leftover; files just made may belong to a save still running.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  // Age and name both decide. A temporary has the final name, a dot and six characters; the other
  // leftover is a .pt with no .jpg beside it. A name of another form stays however old it is, as
  // a.b.pt with its two dots does.
  const Case cases[] = {
      {"F2026-01-02-03-04-06.pt.Ab12Cd", true, true},    // a point file's temporary
      {"F2026-01-02-03-04-06.jpg.zZ9x0Q", true, true},   // a photo's temporary
      {"F2026-01-02-03-04-07.pt", true, true},           // a point file whose photo never came
      {"F2026-01-02-03-04-08.pt.Ab12Cd", false, false},  // may be a save under way elsewhere
      {"F2026-01-02-03-04-09.pt", false, false},
      {"F2026-01-02-03-04-05.jpg.tooLongSuffix", true, false},  // not the writer's name
      {"notes.txt", true, false},
      {"a.b.pt", true, false},
  };
  for (const Case& c : cases) {
    Touch(folder / c.name);
    if (c.old) fs::last_write_time(folder / c.name, old);
  }
  // The complete face is as old as the leftovers and must stay whole.
  fs::last_write_time(folder / "F2026-01-02-03-04-05.pt", old);
  fs::last_write_time(folder / "F2026-01-02-03-04-05.jpg", old);

  const CarList list = Loaded();
  for (const Case& c : cases) EXPECT_NE(fs::exists(folder / c.name), c.removed) << c.name;
  ASSERT_EQ(list.ar.size(), 1u);
  EXPECT_EQ(list.ar[0], "F2026-01-02-03-04-05");
  const auto points = readPointFile(folder / "F2026-01-02-03-04-05.pt");
  ASSERT_TRUE(points);
  EXPECT_EQ(points->x[0], 4.0f);
  EXPECT_TRUE(fs::exists(folder / "F2026-01-02-03-04-05.jpg"));
}

TEST_F(Catalogue, BuiltInFolderIsNeverCleaned) {
  AddBuiltIn("b");
  const fs::path orphan = resources_ / "faces.bundle" / "c.pt";
  // Old and without a photo, like the leftover that the user's folder loses.
  Touch(orphan);
  fs::last_write_time(orphan, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The returned list is not needed; the load inside is what could clean the folder.
  Loaded();
  EXPECT_TRUE(fs::exists(orphan));
}

}  // namespace
