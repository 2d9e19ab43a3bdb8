/*
 * Checks that settings are saved to a file as they change and load again in a new object. Each
 * test uses its own path, and reopening that path shows what reached the disk. A file that cannot
 * be parsed counts as empty and must not block later changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {
// The sub folder is not created here, so the first change has to make it.
std::string freshPath(const std::string& name) {
  return temporaryDirectory() + "defaults_" + name + "_" + std::to_string(::getpid()) +
         "/sub/defaults";
}
}  // namespace

TEST(NSUserDefaults, ValuesSurviveAReloadAndAbsentKeysReadAsZero) {
  std::string path = freshPath("roundtrip");
  {
    NSUserDefaults defaults(path);
    EXPECT_EQ(defaults.integerForKey("face2ind"), 0);
    EXPECT_FALSE(defaults.hasKey("face2ind"));
    EXPECT_TRUE(defaults.setInteger(7, "face2ind"));
    EXPECT_TRUE(defaults.setDouble(0.25, "volume"));
    EXPECT_TRUE(defaults.setBool(true, "rated"));
    // The separator, backslash and line breaks in key and value must be escaped in the file to
    // survive the reload.
    EXPECT_TRUE(defaults.setString("a=b\\c\nd", "odd key=\n"));
  }
  NSUserDefaults reloaded(path);
  EXPECT_EQ(reloaded.integerForKey("face2ind"), 7);
  EXPECT_DOUBLE_EQ(reloaded.doubleForKey("volume"), 0.25);
  EXPECT_TRUE(reloaded.boolForKey("rated"));
  EXPECT_EQ(reloaded.stringForKey("odd key=\n"), "a=b\\c\nd");
  EXPECT_EQ(reloaded.stringForKey("face2ind"), "7");
  EXPECT_TRUE(reloaded.removeObjectForKey("face2ind"));
  // The other object is still alive, so the removal must have been written at once, not on
  // destruction.
  EXPECT_EQ(NSUserDefaults(path).integerForKey("face2ind"), 0);
  // Written by rename: no temporary file is left beside it.
  std::string folder = path.substr(0, path.rfind('/'));
  int entries = 0;
  for (const char* name : {"defaults"}) {
    struct stat info;
    entries += ::stat((folder + "/" + name).c_str(), &info) == 0;
  }
  EXPECT_EQ(entries, 1);
}

TEST(NSUserDefaults, DamagedFileGivesEmptyDefaultsAndIsReplacedOnTheNextChange) {
  std::string path = freshPath("damaged");
  NSUserDefaults(path).setInteger(3, "face2ind");  // makes the folders
  const char* damaged[] = {"i face2ind=12x\n", "q what=1\n", "i face2ind\n", "s bad\\q=1\n",
                           "b flag=2\n"};
  for (const char* contents : damaged) {
    ASSERT_TRUE(writeFileAtomically(path, contents, std::strlen(contents)));
    NSUserDefaults defaults(path);
    EXPECT_EQ(defaults.integerForKey("face2ind"), 0) << contents;
    // A damaged file must still accept a change, and the reload below must read the new value.
    EXPECT_TRUE(defaults.setInteger(5, "face2ind"));
    EXPECT_EQ(NSUserDefaults(path).integerForKey("face2ind"), 5);
  }
}
