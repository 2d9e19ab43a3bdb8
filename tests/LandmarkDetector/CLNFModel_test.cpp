/*
 * Checks how a landmark model is loaded from a directory of text and binary files, and what state
 * it is in afterwards. Tests write a small synthetic model to a temporary directory, remove or add
 * files, load through LoadLandmarkModel, ReadMainFile or LoadModelFile, and then examine the
 * model's fields and the captured standard output. The main file names the landmark detector file,
 * the validator and optional part models; the detector file in turn names the shape model and the
 * patch files. The printed progress lines are part of what is checked, so changing their wording
 * or order breaks tests.
 */
#include "LandmarkDetector/src/CLNFModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/LandmarkFitting.h"
#include "tests/LandmarkDetector/ModelTestSupport.h"
#include "tests/support/MainModelWriters.h"
#include "tests/support/SyntheticModelWriter.h"

namespace LandmarkDetector {
namespace {

namespace fs = std::filesystem;
using ModelWriters::SyntheticModelFiles;
using testing::StandardOutput;
using testing::TemporaryDirectory;
using testing::WriteText;

// The lines of `text`, in order, each found after the one before.
::testing::AssertionResult HasLinesInOrder(const std::string& text,
                                           const std::vector<std::string>& lines) {
  // The search resumes after the previous match, so two expected "Done\n" entries need two
  // separate occurrences. Other output may lie between the matches, and an empty list succeeds.
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = text.find(line, from);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure() << "missing \"" << line << "\" in:\n" << text;
    }
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

// Besides the output, this fixes the state a freshly loaded model must have before its first fit.
TEST(LandmarkModelLoading, CompleteModelLoadsWithItsProgressLines) {
  TemporaryDirectory dir;
  const auto synthetic = ModelWriters::MakeSyntheticModel();
  const std::string mainPath = ModelWriters::WriteSyntheticModel(dir.Path(), synthetic);
  ASSERT_FALSE(mainPath.empty());

  CLNFModel model;
  model.modelPath = mainPath;
  // Created before the load, so that the lines printed by the load are caught.
  StandardOutput output;
  EXPECT_TRUE(LoadLandmarkModel(model));
  const std::string d = dir.Path() + "/";
  EXPECT_TRUE(HasLinesInOrder(
      output.Text(),
      {"Reading the CLNF landmark detector/tracker from: " + mainPath + "\n",
       "Reading the landmark detector module from: " + d + SyntheticModelFiles::clnf + "\n",
       "clnf_location = " + d + SyntheticModelFiles::clnf + "\n",
       "Reading the PDM module from: " + d + SyntheticModelFiles::pdm + "....Done\n",
       "Reading the intensity SVR patch experts from: " + d + SyntheticModelFiles::Patches(0) +
           "....",
       "Done\n",
       "Reading the intensity SVR patch experts from: " + d + SyntheticModelFiles::Patches(1) +
           "....",
       "Done\n", "Reading the landmark validation module....Done\n"}));

  // The mean shape stacks three coordinates per landmark in one column, while landmarks2D stacks
  // two: 3n rows there become 2n rows here.
  const int n = synthetic.meanShape.rows / 3;
  EXPECT_EQ(model.NumberOfLandmarks(), n);
  EXPECT_EQ(model.landmarks2D.rows, 2 * n);
  EXPECT_EQ(cv::countNonZero(model.landmarks2D), 0);
  EXPECT_EQ(model.shapeParams.rows, synthetic.components.cols);
  // The first pose entry starts at 1 and the other five at 0. Reset has to restore this same pose
  // and the likelihood of -10, as a later test checks.
  EXPECT_EQ(model.poseParams, cv::Vec6d(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(model.fitLikelihood, -10.0);
  EXPECT_EQ(model.fitCertainty, 1.0);
  EXPECT_EQ(model.failureCount, -1);
  EXPECT_FALSE(model.detectionSucceeded);
  EXPECT_TRUE(model.partModels.empty());
  EXPECT_EQ(model.patchExperts.patchScaling, synthetic.patchScalings);
  EXPECT_TRUE(model.ReadyToFit(true));
}

// Every piece the fit needs, taken away in turn: the load says what is missing and fails,
// and fitting then fails cleanly instead of reading what is not there.
TEST(LandmarkModelLoading, EachMissingPieceIsReportedAndEveryFitFails) {
  // Pairs a file to delete with a piece of the message its absence must produce. Only a part of
  // the output is matched, so paths printed around it do not matter.
  struct Case {
    std::string removed;
    std::string message;
  };
  const Case cases[] = {
      {SyntheticModelFiles::main, "Couldn't open the model file, aborting\n"},
      {SyntheticModelFiles::clnf, "Couldn't open the CLNF model file aborting\n"},
      {SyntheticModelFiles::pdm, "lacks the point distribution model"},
      {SyntheticModelFiles::Patches(1), "Can't find/open the patches file"},
      {SyntheticModelFiles::validator, "WARNING: Can't find the Face checker location\n"},
  };
  const auto synthetic = ModelWriters::MakeSyntheticModel();
  for (const Case& c : cases) {
    // A new directory for each case, so exactly one file is missing at a time.
    TemporaryDirectory dir;
    const std::string mainPath = ModelWriters::WriteSyntheticModel(dir.Path(), synthetic);
    ASSERT_FALSE(mainPath.empty());
    // Removed only after the whole model was written, so the other files still refer to it by
    // name.
    fs::remove(dir.File(c.removed));

    CLNFModel model;
    model.modelPath = mainPath;
    StandardOutput output;
    EXPECT_FALSE(LoadLandmarkModel(model)) << c.removed;
    EXPECT_NE(output.Text().find(c.message), std::string::npos) << c.removed << "\n"
                                                                << output.Text();

    DetectorParameters params;
    params.SetDefaults();
    // Turns on the search over several rotations, so that path also has to cope with the
    // incomplete model.
    params.tryFiveRotations = true;
    const cv::Mat_<uchar> image(240, 320, uchar{90});
    // The box covers x 100 to 220 and y 60 to 180, well inside the 320x240 image, so it gives the
    // fit no reason of its own to fail.
    EXPECT_FALSE(FitLandmarksInBox(image, cv::Mat_<float>(), cv::Rect_<double>(100, 60, 120, 120),
                                   model, params))
        << c.removed;
    // The second entry point is called directly, because it must refuse an incomplete model
    // without relying on the box-based call.
    EXPECT_FALSE(model.LocateLandmarks(image, cv::Mat_<float>(), params)) << c.removed;
  }
}

// Puts a complete synthetic model in a directory of its own. Each test gets a new fixture object,
// so files it adds there cannot affect another test.
class MainFileParsing : public ::testing::Test {
 protected:
  void SetUp() override {
    synthetic_ = ModelWriters::MakeSyntheticModel();
    ASSERT_FALSE(ModelWriters::WriteSyntheticModel(dir_.Path(), synthetic_).empty());
  }
  int Landmarks() const { return synthetic_.meanShape.rows / 3; }

  TemporaryDirectory dir_;
  ModelWriters::SyntheticModel synthetic_;
};

TEST_F(MainFileParsing, CarriageReturnsBlankLinesAndUnknownKeywordsAreHarmless) {
  const std::string main = dir_.File("crlf_main.txt");
  // The names carry a trailing carriage return. If it stayed on, the files would not be found and
  // ReadyToFit below would fail.
  WriteText(main, std::string("# a comment line\r\n\r\nSomethingElse whatever.txt\r\n") +
                      "LandmarkDetector " + SyntheticModelFiles::clnf + "\r\n" +
                      "DetectionValidator " + SyntheticModelFiles::validator + "\r\n");
  CLNFModel model;
  StandardOutput output;
  EXPECT_TRUE(model.ReadMainFile(main));
  EXPECT_TRUE(model.ReadyToFit(true)) << output.Text();
  EXPECT_EQ(output.Text().find('\r'), std::string::npos);
  // The argument of an unknown keyword must not be echoed either.
  EXPECT_EQ(output.Text().find("whatever"), std::string::npos);
}

// A part line holds a file name, a part name and then landmark index pairs. Three lines cover a
// trailing blank with a carriage return, an odd number count and a file that does not exist.
TEST_F(MainFileParsing, PartLinesReadTheirModelsMappingsAndRecords) {
  const std::string main = dir_.File("parts_main.txt");
  WriteText(main, std::string("LandmarkDetector ") + SyntheticModelFiles::clnf + "\n" +
                      "LandmarkDetector_part " + SyntheticModelFiles::main +
                      " left_eye_28 3 0 4 1 \r\n" + "LandmarkDetector_part " +
                      SyntheticModelFiles::main + " mouth 5 2 6\n" +
                      "LandmarkDetector_part missing_part.txt nose\n");
  CLNFModel model;
  StandardOutput output;
  // A part that cannot be opened does not fail the main file; it is reported and keeps an empty
  // model.
  EXPECT_TRUE(model.ReadMainFile(main));
  // The part lists run in parallel: index i means the same part in models, names, mappings and
  // parameters. The missing nose part therefore still takes a slot in each.
  ASSERT_EQ(model.partModels.size(), 3u);
  ASSERT_EQ(model.partNames, (std::vector<std::string>{"left_eye_28", "mouth", "nose"}));
  ASSERT_EQ(model.partMappings.size(), 3u);
  // "3 0 4 1" reads as (3,0) and (4,1); the trailing blank and carriage return add no third pair.
  EXPECT_EQ(model.partMappings[0], (std::vector<std::pair<int, int>>{{3, 0}, {4, 1}}));
  // "5 2 6" gives (5,2), and the 6 without a partner is dropped.
  EXPECT_EQ(model.partMappings[1], (std::vector<std::pair<int, int>>{{5, 2}}));
  EXPECT_TRUE(model.partMappings[2].empty());
  // The line gives no window sizes, so these follow from the part's name: two known names get
  // their own lists, and "nose" gets none.
  EXPECT_EQ(model.partParameters[0].startWindows, (std::vector<int>{3, 5, 9}));
  EXPECT_EQ(model.partParameters[1].startWindows, (std::vector<int>{7, 7}));
  EXPECT_TRUE(model.partParameters[2].startWindows.empty());
  EXPECT_TRUE(model.hasEyeParts28);
  EXPECT_EQ(model.partModels[0].NumberOfLandmarks(), Landmarks());
  EXPECT_EQ(model.partModels[2].NumberOfLandmarks(), 0);
  EXPECT_TRUE(HasLinesInOrder(
      output.Text(),
      {"Reading part based module....left_eye_28\n", "Done\n",
       "Reading part based module....mouth\n", "Done\n", "Reading part based module....nose\n",
       "Couldn't open the model file, aborting\n", "Done\n"}));
}

// The file names itself as its part, so each level reads it again. Without the depth limit the
// loading would recurse until the stack ran out.
TEST_F(MainFileParsing, PartsThatNameThemselvesStopAtABoundedDepth) {
  const std::string main = dir_.File("loop_main.txt");
  WriteText(main, "LandmarkDetector_part loop_main.txt inner\n");
  CLNFModel model;
  StandardOutput output;
  EXPECT_TRUE(model.ReadMainFile(main));
  int depth = 0;
  // Follows the first part of each model down to one without parts. The outer model is not
  // counted, so a single nested part would give 1.
  for (const CLNFModel* part = &model; !part->partModels.empty(); part = &part->partModels[0])
    ++depth;
  EXPECT_EQ(depth, CLNFModel::kMaxPartDepth);
}

TEST_F(MainFileParsing, PathWithoutDirectoryResolvesInTheCurrentDirectory) {
  const fs::path previous = fs::current_path();
  // The current directory belongs to the whole process, so it is put back before any check runs
  // and before the temporary directory goes away.
  fs::current_path(dir_.Path());
  CLNFModel model;
  StandardOutput output;
  const bool read = model.ReadMainFile(SyntheticModelFiles::main);
  fs::current_path(previous);
  EXPECT_TRUE(read);
  EXPECT_TRUE(model.ReadyToFit(true)) << output.Text();
  // The location is the bare file name, with no "/" or "./" put in front.
  EXPECT_NE(output.Text().find(std::string("clnf_location = ") + SyntheticModelFiles::clnf + "\n"),
            std::string::npos)
      << output.Text();
}

TEST_F(MainFileParsing, ClnfLocationsKeepBlanksAfterTheOneSeparator) {
  // A copy under a name with blanks, which loads only if the rest of the line is taken as one
  // name.
  fs::copy_file(dir_.File(SyntheticModelFiles::pdm), dir_.File("my shape model.txt"));
  struct Case {
    std::string pdmLine;
    bool loads;
  };
  // Exactly one blank separates keyword and name, and a final carriage return is dropped. Further
  // blanks belong to the name, so the last two cases ask for files that do not exist.
  const Case cases[] = {
      {"PDM my shape model.txt", true},
      {"PDM my shape model.txt\r", true},
      {std::string("PDM  ") + SyntheticModelFiles::pdm, false},  // the name starts with a blank
      {std::string("PDM ") + SyntheticModelFiles::pdm + " ", false},  // and here ends with one
  };
  for (const Case& c : cases) {
    const std::string clnf = dir_.File("blanks_clnf.txt");
    std::string text = c.pdmLine + "\nUnknown line\n";
    // The patch lines stay the same in each case, so only the PDM line can change the outcome.
    for (size_t scale = 0; scale < synthetic_.patchScalings.size(); ++scale) {
      text += "PatchesIntensity " + SyntheticModelFiles::Patches(scale) + "\n";
    }
    WriteText(clnf, text);
    CLNFModel model;
    StandardOutput output;
    // LoadModelFile returns true even when the shape model was not found; the landmark count below
    // is what tells the cases apart.
    EXPECT_TRUE(model.LoadModelFile(clnf));
    EXPECT_EQ(model.NumberOfLandmarks() > 0, c.loads) << c.pdmLine << "\n" << output.Text();
    // The patch files are read whether or not the shape model was, and the unknown line before
    // them does not stop the reading.
    EXPECT_EQ(model.patchExperts.patchScaling, synthetic_.patchScalings) << c.pdmLine;
  }
}

TEST_F(MainFileParsing, PatchFilesReachTheExpertsInFileOrder) {
  auto three = synthetic_;
  // Deliberately unsorted: sorting would give 0.25, 0.35, 0.5 and reordering would show in the
  // comparison.
  three.patchScalings = {0.5, 0.25, 0.35};
  TemporaryDirectory other;
  ASSERT_FALSE(ModelWriters::WriteSyntheticModel(other.Path(), three).empty());
  CLNFModel model;
  StandardOutput output;
  EXPECT_TRUE(model.LoadModelFile(other.File(SyntheticModelFiles::clnf)));
  EXPECT_EQ(model.patchExperts.patchScaling, (std::vector<double>{0.5, 0.25, 0.35}));
}

TEST_F(MainFileParsing, ResetAndCopyKeepWhatTheyShould) {
  CLNFModel model;
  StandardOutput output;
  ASSERT_TRUE(model.ReadMainFile(dir_.File(SyntheticModelFiles::main)));
  // The values set from here on differ from those of a fresh model, so a field that was not copied
  // or not reset can be told apart.
  model.landmarks2D.setTo(7.0);
  model.landmarkLikelihoods = cv::Mat_<double>(Landmarks(), 1, 0.5);
  model.shapeParams.setTo(1.0);
  model.poseParams = cv::Vec6d(2, 0.1, 0.2, 0.3, 40, 50);
  model.fitLikelihood = 3.0;
  model.modelPath = "somewhere";
  model.cascadePath = "elsewhere";
  model.preferredPoint = cv::Vec2d(0.5, 0.5);
  model.trackingPatch = cv::Mat_<uchar>(4, 4, uchar{1});
  model.kdeCache[5] = cv::Mat_<float>(2, 2, 1.0f);

  // A copy takes over the fit state and the kernel cache, but not the paths, the tracking patch or
  // the preferred point, which start out empty or zero.
  const CLNFModel copy(model);
  EXPECT_EQ(cv::norm(copy.landmarks2D, model.landmarks2D), 0.0);
  // Equal contents in a different buffer: the copy owns its matrices, so fitting one model cannot
  // overwrite the other's landmarks.
  EXPECT_NE(copy.landmarks2D.data, model.landmarks2D.data);
  EXPECT_EQ(cv::norm(copy.landmarkLikelihoods, model.landmarkLikelihoods), 0.0);
  EXPECT_EQ(copy.poseParams, model.poseParams);
  EXPECT_EQ(copy.fitLikelihood, 3.0);
  EXPECT_TRUE(copy.modelPath.empty());
  EXPECT_TRUE(copy.cascadePath.empty());
  EXPECT_TRUE(copy.trackingPatch.empty());
  EXPECT_EQ(copy.preferredPoint, cv::Vec2d(0, 0));
  ASSERT_EQ(copy.kdeCache.count(5), 1u);
  EXPECT_NE(copy.kdeCache.at(5).data, model.kdeCache.at(5).data);
  EXPECT_TRUE(copy.ReadyToFit(true));

  // Reset comes after the copy checks because they compare against the values set above. It
  // restores the fit state and drops the tracking patch, but keeps the preferred point and the
  // cache.
  model.Reset();
  EXPECT_EQ(model.landmarks2D.rows, 2 * Landmarks());
  EXPECT_EQ(cv::countNonZero(model.landmarks2D), 0);
  EXPECT_EQ(cv::countNonZero(model.shapeParams), 0);
  EXPECT_EQ(model.poseParams, cv::Vec6d(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(model.fitLikelihood, -10.0);
  EXPECT_TRUE(model.trackingPatch.empty());
  EXPECT_EQ(model.preferredPoint, cv::Vec2d(0.5, 0.5));
  EXPECT_EQ(model.kdeCache.size(), 1u);
}

}  // namespace
}  // namespace LandmarkDetector
