/*
 * Exercises the file helpers against real files and folders under the process's temporary
 * directory, then looks at the disk to see what each call left there. Tests that write use a
 * subfolder or file name of their own, so the directory counts see only that test's files. The
 * recurring pattern is to write a file, provoke a refusal, and confirm that the old bytes remain
 * and that no temporary file was added. Content comes back through readFileContents, which takes a
 * size cap, so the cap passed must be no smaller than what was written.
 */
#include "platform/foundation/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(FileSystem, TemporaryDirectoryIsPrivateToTheProcess) {
  const std::string dir = temporaryDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(temporaryDirectory(), dir);  // one folder for the whole process
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // st_mode also carries the file type, so the mask keeps only the permission bits; 0700 leaves
  // group and others without access.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(dir.find("faceswap-"), std::string::npos);
  // Fails if the run of X characters is still in the name, as the folder would then be the same
  // for each process.
  EXPECT_NE(dir, "/tmp/faceswap-XXXXXX/");
}

TEST(FileSystem, AtomicWriteReplacesWholeOrNothing) {
  const std::string dir = temporaryDirectory() + "atomic";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/face.pt";
  ASSERT_TRUE(writeFileAtomically(path, std::vector<std::uint8_t>{1, 2, 3}));
  // The second content is shorter than the first, so a write in place without truncation would
  // show up as a leftover third byte.
  ASSERT_TRUE(writeFileAtomically(path, std::vector<std::uint8_t>{4, 5}));
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(readFileContents(path, back, 1024));
  EXPECT_EQ(back, (std::vector<std::uint8_t>{4, 5}));
  // A write that cannot happen leaves the old file and no stray temporary files.
  EXPECT_FALSE(writeFileAtomically(dir + "/missing-folder/face.pt", std::vector<std::uint8_t>{9}));
  // Null data with a non-zero length must be refused before the existing file is touched.
  EXPECT_FALSE(writeFileAtomically(path, nullptr, 3));
  ASSERT_TRUE(readFileContents(path, back, 1024));
  EXPECT_EQ(back, (std::vector<std::uint8_t>{4, 5}));
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++entries;
  }
  // Only face.pt may remain; a forgotten temporary file would make this two.
  EXPECT_EQ(entries, 1);
  EXPECT_FALSE(readFileContents(dir + "/absent", back, 1024));
  // The vector still held {4, 5} from the last read, so a failed read must clear its output.
  EXPECT_TRUE(back.empty());
}

TEST(FileSystem, TheBoundedReaderTakesOnlyRegularFilesWithinTheCap) {
  const std::string dir = temporaryDirectory() + "bounded";
  // The folder carries an image extension, so a check of the name alone would let it through.
  std::filesystem::create_directories(dir + "/folder.jpg");
  ASSERT_TRUE(writeFileAtomically(dir + "/ten", std::vector<std::uint8_t>(10, 7)));
  ASSERT_TRUE(writeFileAtomically(dir + "/empty", std::vector<std::uint8_t>{}));
  // A FIFO without a writer: a blocking open would wait for ever.
  ASSERT_EQ(mkfifo((dir + "/fifo.jpg").c_str(), 0600), 0);
  // A sparse file of a gigabyte: refused by its size, never read.
  {
    std::ofstream(dir + "/huge.jpg", std::ios::binary);
    std::filesystem::resize_file(dir + "/huge.jpg", std::uintmax_t{1} << 30);
  }
  // The reason only has to occur somewhere in the error text, which leaves the rest of the message
  // free to change.
  const struct {
    const char* what;
    std::string path;
    std::size_t cap;
    bool read;
    std::size_t size;
    const char* reason;
  } cases[] = {
      {"a file within the cap", dir + "/ten", 10, true, 10, ""},
      {"an empty file", dir + "/empty", 10, true, 0, ""},
      {"a file one byte over the cap", dir + "/ten", 9, false, 0, "larger than 9 bytes"},
      {"a gigabyte file", dir + "/huge.jpg", 64 << 20, false, 0, "larger than"},
      {"a FIFO", dir + "/fifo.jpg", 1024, false, 0, "not a regular file"},
      {"a folder", dir + "/folder.jpg", 1024, false, 0, "not a regular file"},
      {"a character device", "/dev/zero", 1024, false, 0, "not a regular file"},
      {"nothing there", dir + "/absent", 1024, false, 0, "cannot open"},
  };
  for (const auto& c : cases) {
    // Starting with three bytes shows that a refusal empties the vector and that a success
    // replaces it: the ten-byte file must give 10, not 13.
    std::vector<std::uint8_t> out(3, 1);
    std::string error;
    EXPECT_EQ(readFileContents(c.path, out, c.cap, error), c.read) << c.what;
    EXPECT_EQ(out.size(), c.size) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    // The partial reader opens the same files, whatever their size.
    FileHandle file = openRegularFile(c.path, error);
    // Opening applies no cap, so the gigabyte file and the ten-byte file with a cap of 9 both open
    // although reading them was refused. The test on 9 singles out that one row.
    EXPECT_EQ(file != nullptr, c.read || c.path == dir + "/huge.jpg" || c.cap == 9) << c.what;
  }
}

TEST(FileSystem, DocumentsAndResourcesFollowTheEnvironment) {
  // This folder does not exist yet, so the check below also shows that missing parent folders are
  // created.
  const std::string base = temporaryDirectory() + "xdg";
  setenv("XDG_DATA_HOME", base.c_str(), 1);
  const std::string documents = documentsDirectory();
  EXPECT_EQ(documents, base + "/faceswap");
  EXPECT_TRUE(std::filesystem::is_directory(documents));
  unsetenv("XDG_DATA_HOME");

  const char* saved = std::getenv("FACESWAP_RESOURCES");
  // Copied into a string because the setenv call below may invalidate the pointer that getenv
  // returned.
  const std::string previous = saved ? saved : "";
  setenv("FACESWAP_RESOURCES", "/some/bundle", 1);
  EXPECT_EQ(resourcePath(), "/some/bundle");
  unsetenv("FACESWAP_RESOURCES");
  EXPECT_FALSE(resourcePath().empty());  // the build's bundle
  if (saved) setenv("FACESWAP_RESOURCES", previous.c_str(), 1);

  // Exactly one slash joins the parts, whether both sides bring one or neither does.
  EXPECT_EQ(stringByAppendingPathComponent("a/", "/b"), "a/b");
  EXPECT_EQ(stringByAppendingPathComponent("a", "b"), "a/b");
}

TEST(FileSystem, ACopyAppearsWholeUnderANewNameAndNeverReplacesAFile) {
  const std::string dir = temporaryDirectory() + "copy";
  std::filesystem::create_directories(dir);
  // 3 << 20 is 3 MiB: below the 8 MiB cap of the copies that should pass, above the 1 MiB cap in
  // the refused table.
  const std::vector<std::uint8_t> movie(3 << 20, 7);  // more than one chunk
  ASSERT_TRUE(writeFileAtomically(dir + "/source.mp4", movie));
  ASSERT_TRUE(writeFileAtomically(dir + "/taken.mp4", std::vector<std::uint8_t>{1}));
  ASSERT_EQ(mkfifo((dir + "/pipe.mp4").c_str(), 0600), 0);
  std::string error;
  // Starts as true so that the false expected after the copy can only have been set by the call.
  bool exists = true;
  int errorNumber = -1;
  ASSERT_TRUE(copyFileAtomically(dir + "/source.mp4", dir + "/copy.mp4", 8 << 20, error, &exists,
                                 &errorNumber));
  EXPECT_FALSE(exists);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(readFileContents(dir + "/copy.mp4", back, 8 << 20));
  EXPECT_EQ(back, movie);

  // Refused: a file already there (kept as it was), a pipe, a source over the cap, a missing
  // folder; each with its reason and nothing left behind.
  EXPECT_FALSE(copyFileAtomically(dir + "/source.mp4", dir + "/taken.mp4", 8 << 20, error, &exists,
                                  &errorNumber));
  EXPECT_TRUE(exists);
  EXPECT_EQ(errorNumber, EEXIST);
  ASSERT_TRUE(readFileContents(dir + "/taken.mp4", back, 16));
  EXPECT_EQ(back, (std::vector<std::uint8_t>{1}));
  const struct {
    std::string source, target;
    std::uint64_t cap;
  } refused[] = {
      {dir + "/pipe.mp4", dir + "/a.mp4", 8 << 20},
      {dir + "/source.mp4", dir + "/b.mp4", 1 << 20},
      {dir + "/source.mp4", dir + "/no-folder/c.mp4", 8 << 20},
      {dir + "/missing.mp4", dir + "/d.mp4", 8 << 20},
  };
  // On the first row exists is still true from the taken.mp4 refusal, so that row shows it being
  // reset. The flag tells a name clash apart from other failures.
  for (const auto& row : refused) {
    error.clear();
    EXPECT_FALSE(copyFileAtomically(row.source, row.target, row.cap, error, &exists)) << row.target;
    EXPECT_FALSE(exists);
    EXPECT_FALSE(error.empty());
  }
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 4);  // source, taken, pipe, copy
}

}  // namespace

// Covers the atomic write split in two: one call creates a scratch file, the caller fills it, and
// a second call renames it over the target. Until that rename, readers of the target see the old
// content.
TEST(FileSystem, AFileWrittenInStepsAppearsWholeOrNotAtAll) {
  const std::string path = temporaryDirectory() + "stepwise.bin";
  ASSERT_TRUE(writeFileAtomically(path, "old", 3));
  std::string error;
  const std::string scratch = createTemporaryFileBeside(path, error);
  ASSERT_FALSE(scratch.empty()) << error;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(scratch.rfind(path + ".", 0), 0u);  // beside it, so the rename stays on one disk
  { std::ofstream(scratch, std::ios::binary) << "new contents"; }
  // The stream above lived in its own braces, so it is closed and flushed before the file is read
  // or moved.
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(readFileContents(path, back, 1024));
  EXPECT_EQ(std::string(back.begin(), back.end()), "old");  // untouched until moved in
  ASSERT_TRUE(moveTemporaryFileIntoPlace(scratch, path, error)) << error;
  ASSERT_TRUE(readFileContents(path, back, 1024));
  EXPECT_EQ(std::string(back.begin(), back.end()), "new contents");
  EXPECT_FALSE(std::filesystem::exists(scratch));

  // A temporary file that cannot be moved in is removed and the old file stays.
  const std::string second = createTemporaryFileBeside(path, error);
  ASSERT_FALSE(second.empty());
  EXPECT_FALSE(
      moveTemporaryFileIntoPlace(second, temporaryDirectory() + "no/such/folder/x", error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(second));
  // Without a folder to hold the scratch file, the empty path is the failure signal.
  EXPECT_TRUE(createTemporaryFileBeside(temporaryDirectory() + "no/such/folder/x", error).empty());
}
