/*
 * Runs the faces command-line tool as a separate process and checks its exit status, its printed
 * lines and the files it stores. Each test gets a fresh temporary data home, so faces added by one
 * are not seen by another. The first test takes one user face through its whole life; the second
 * checks that unusable points are refused without touching what is stored. Later steps use the
 * name that add prints on its first line.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// status is the tool's exit code, or -1 if it could not be started or did not exit normally.
struct FacesRun {
  int status;
  std::string out;
};

// Runs the faces tool on catalogue 1 with its own documents folder.
class FacesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("FACESWAP_BUILD_DIR");
    const char* data = std::getenv("FACESWAP_DATA_DIR");
    tool_ = std::string(build ? build : ".") + "/tools/faces";
    portraits_ = std::string(data ? data : ".") + "/portraits";
    if (!fs::exists(tool_) || !fs::exists(portraits_ + "/001.jpg"))
      GTEST_SKIP() << "no faces tool or portraits";
    std::string pattern = (fs::temp_directory_path() / "faces-tool-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of pattern.
    home_ = mkdtemp(pattern.data());
    documents_ = home_ / "faceswap";
  }
  void TearDown() override {
    // home_ is still empty when SetUp skipped the test before making the folder; TearDown runs
    // even then.
    if (!home_.empty()) fs::remove_all(home_);
  }

  // Captures standard output only; a caller that wants the error message adds 2>&1 to the
  // arguments. The quotes keep paths with spaces in one piece.
  FacesRun Faces(const std::string& arguments) {
    const std::string command =
        "'" + tool_ + "' --catalogue 1 --data-home '" + home_.string() + "' " + arguments;
    FacesRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    // pclose waits for the tool to end, so its files can be checked as soon as this returns.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // A final line end adds no empty line, and empty text gives no lines, so sizes can be compared
  // with counts of printed rows.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string tool_, portraits_;
  fs::path home_, documents_;
};

TEST_F(FacesTool, AddsListsLoadsUpdatesAndRemovesAUserFace) {
  const FacesRun before = Faces("list");
  ASSERT_EQ(before.status, 0);
  const std::size_t builtIn = Lines(before.out).size();
  EXPECT_EQ(builtIn, 6u) << before.out;

  const FacesRun added = Faces("add '" + portraits_ + "/035.jpg' '" + portraits_ + "/035.pts'");
  ASSERT_EQ(added.status, 0) << added.out;
  const std::string name = Lines(added.out).at(0);
  EXPECT_EQ(name.rfind("F", 0), 0u);
  EXPECT_TRUE(fs::exists(documents_ / "face1" / (name + ".jpg")));
  EXPECT_EQ(fs::file_size(documents_ / "face1" / (name + ".pt")), 2052u);

  const std::vector<std::string> listed = Lines(Faces("list").out);
  ASSERT_EQ(listed.size(), builtIn + 1);
  // Indices start at 0, so with 6 built-in faces the new one is listed last as number 6, with its
  // 68 points.
  EXPECT_EQ(listed.back(), std::to_string(builtIn) + " " + name + " user 68");
  EXPECT_EQ(listed.front().substr(0, 15), "0 001 built-in ");

  const fs::path copy = documents_ / "copy.pt";
  const FacesRun loaded = Faces("load " + std::to_string(builtIn) + " -o '" + copy.string() + "'");
  ASSERT_EQ(loaded.status, 0);
  const std::vector<std::string> points = Lines(loaded.out);
  // One heading line and then one line for each of the 68 points.
  ASSERT_EQ(points.size(), 69u);
  EXPECT_EQ(points[0], name + " 1000x1000 68 points");
  EXPECT_EQ(fs::file_size(copy), 2052u);
  // With faces 0 to 6 listed, 7 is the first index past the end.
  EXPECT_NE(Faces("load " + std::to_string(builtIn + 1)).status, 0);

  EXPECT_EQ(Faces("update " + name + " '" + portraits_ + "/036.pts'").status, 0);
  // Built-in faces are read-only: neither update nor remove may succeed on 001.
  EXPECT_NE(Faces("update 001 '" + portraits_ + "/036.pts'").status, 0);
  EXPECT_NE(Faces("remove 001").status, 0);
  EXPECT_EQ(Faces("remove " + name).status, 0);
  EXPECT_EQ(Lines(Faces("list").out).size(), builtIn);
  EXPECT_FALSE(fs::exists(documents_ / "face1" / (name + ".jpg")));
}

// Points that cannot be a face (all on one spot, or on one row) are refused by add and update:
// stored, they would pass for the user's and be replaced by detection on the first load.
TEST_F(FacesTool, RefusesPointsThatHoldNoFace) {
  // Writes a complete 68-point file from a function of the index. The stream closes when the
  // lambda returns, so the tool sees the whole file.
  auto write = [&](const std::string& name, auto point) {
    const fs::path file = home_ / name;
    std::ofstream out(file);
    out << "version: 1\nn_points: 68\n{\n";
    for (int i = 0; i < 68; ++i) {
      const auto [x, y] = point(i);
      out << x << ' ' << y << '\n';
    }
    out << "}\n";
    return file.string();
  };
  const std::string onePoint = write("spot.pts", [](int) { return std::pair{500.0, 500.0}; });
  // x runs from 300 to 635 while y stays at 400, so the points have width but no height.
  const std::string oneRow = write("row.pts", [](int i) {
    return std::pair{300.0 + 5 * i, 400.0};
  });
  for (const std::string& points : {onePoint, oneRow}) {
    SCOPED_TRACE(points);
    const FacesRun added = Faces("add '" + portraits_ + "/035.jpg' '" + points + "' 2>&1");
    EXPECT_EQ(added.status, 1);
    EXPECT_NE(added.out.find("hold no face"), std::string::npos) << added.out;
  }
  // The data home is new and both adds were refused, so even the folder for user faces must not
  // exist.
  EXPECT_FALSE(fs::exists(documents_ / "face1")) << "nothing stored";

  const FacesRun added = Faces("add '" + portraits_ + "/035.jpg' '" + portraits_ + "/035.pts'");
  ASSERT_EQ(added.status, 0) << added.out;
  const std::string name = Lines(added.out).at(0);
  const fs::path stored = documents_ / "face1" / (name + ".pt");
  // Taken before the refused update: an unchanged write time shows that the stored file was not
  // rewritten.
  const auto before = fs::last_write_time(stored);
  const FacesRun updated = Faces("update " + name + " '" + onePoint + "' 2>&1");
  EXPECT_EQ(updated.status, 1);
  EXPECT_NE(updated.out.find("hold no face"), std::string::npos) << updated.out;
  EXPECT_EQ(fs::last_write_time(stored), before) << "the stored points are kept";
}

}  // namespace
