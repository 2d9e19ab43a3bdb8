// Where saved pictures go, and saving them without ever replacing one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
 public:
  // Records the current value on each call, even for a name this guard has already set. An empty
  // optional means the variable is absent, which is not the same as an empty value. The name is
  // kept as a pointer, so it must outlive the guard; string literals do.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvironmentGuard() {
    // Undone newest first, because one name can be saved twice. With FACESWAP_PICTURES_DIR cleared
    // and later set, the newer record says absent and the older one holds the original; going
    // forwards would end on absent.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first, it->second->c_str(), 1);
      else
        unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Starts from an empty folder even if one of that name was left behind. The result has no trailing
// slash, so callers add their own.
std::string scratch(const std::string& name) {
  const std::string dir = temporaryDirectory() + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// ASSERT_TRUE returns only from this helper, so a failed write marks the test as failed but does
// not stop it.
void writeText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(writeFileAtomically(path, text.data(), text.size()));
}

TEST(PicturesDirectory, FollowsOverrideThenUserDirsThenHome) {
  const std::string home = scratch("pictures-home");
  const std::string config = home + "/config";
  std::filesystem::create_directories(config);
  EnvironmentGuard env;
  env.set("HOME", home);
  env.set("XDG_CONFIG_HOME", config);
  // Cleared because an override from the surrounding environment would win over the rows below.
  env.set("FACESWAP_PICTURES_DIR", std::nullopt);

  struct Case {
    std::optional<std::string> userDirs;  // none: no user-dirs.dirs file
    std::string expected;
  };
  // $HOME is expanded, leading spaces are accepted and absolute paths are taken as they are.
  // Unusable values fall back to Pictures under the home folder.
  const Case cases[] = {
      {std::nullopt, home + "/Pictures"},
      {"# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR=\"" + home + "/abs\"\n",
       home + "/abs"},
      {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", home + "/B"},  // last wins
      {"XDG_PICTURES_DIR=\"$HOME\"\n", home + "/Pictures"},          // disabled: not the bare home
      {"XDG_PICTURES_DIR=\"relative/pics\"\n", home + "/Pictures"},  // not the file's form
      {"XDG_PICTURES_DIR=\"$HOME/unterminated\n", home + "/Pictures"},
  };
  for (const Case& c : cases) {
    // Removes the previous row's file so that a row without one really has none; removing a
    // missing file is not an error. The expected folder changes from row to row, so the setting
    // has to be read anew on each call.
    std::filesystem::remove(config + "/user-dirs.dirs");
    if (c.userDirs) writeText(config + "/user-dirs.dirs", *c.userDirs);
    EXPECT_EQ(picturesDirectory(), c.expected) << c.userDirs.value_or("(no file)");
    EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << "made when missing";
  }

  // Two levels are missing here, so the whole chain of folders has to be made.
  env.set("FACESWAP_PICTURES_DIR", home + "/override/deep");
  EXPECT_EQ(picturesDirectory(), home + "/override/deep");
  EXPECT_TRUE(std::filesystem::is_directory(home + "/override/deep"));
}

TEST(PicturesDirectory, SavesNumberedJpegsAndNeverReplacesOne) {
  const std::string pictures = scratch("pictures-save");
  EnvironmentGuard env;
  env.set("FACESWAP_PICTURES_DIR", pictures);

  // The contents differ in one byte, so reading both back shows that each name leads to its own
  // picture.
  const std::vector<std::uint8_t> first{0xFF, 0xD8, 1}, second{0xFF, 0xD8, 2};
  const std::string a = saveJPEGDataToPictures(first);
  const std::string b = saveJPEGDataToPictures(second);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    EXPECT_EQ(name.rfind("IMG_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".jpg") << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << "relative to the Pictures folder";
  }
  std::vector<std::uint8_t> read;
  ASSERT_TRUE(readFileContents(pictures + "/" + a, read, 1 << 20));
  EXPECT_EQ(read, first);
  ASSERT_TRUE(readFileContents(pictures + "/" + b, read, 1 << 20));
  EXPECT_EQ(read, second);
  // Nothing but the two pictures: no temporary file left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);
  EXPECT_EQ(saveJPEGDataToPictures({}), "");
}

TEST(FileSystem, CreateAtomicallyKeepsAnExistingFile) {
  const std::string dir = scratch("create-atomic");
  const std::string path = dir + "/IMG_1.jpg";
  bool existed = true;
  ASSERT_TRUE(createFileAtomically(path, "one", 3, &existed));
  EXPECT_FALSE(existed);
  // The new text is longer than the old, so overwriting or appending would both show in the
  // content read below.
  EXPECT_FALSE(createFileAtomically(path, "two!", 4, &existed));
  EXPECT_TRUE(existed);
  std::vector<std::uint8_t> read;
  ASSERT_TRUE(readFileContents(path, read, 1 << 20));
  EXPECT_EQ(std::string(read.begin(), read.end()), "one");
  // A default-constructed iterator marks the end, so the distance is the number of entries in the
  // folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  existed = true;
  EXPECT_FALSE(createFileAtomically(dir + "/missing/x.jpg", "x", 1, &existed));
  EXPECT_FALSE(existed) << "a failure that is not a name clash";
}

}  // namespace
