/*
 * Pins the tuning values that the fitting code starts from, so that a changed default fails a test
 * instead of quietly altering results. One test follows an object from its empty state through
 * SetDefaults and checks that its window lists are independent copies. The other builds parameter
 * sets by part name and checks both the known names and the fallback.
 */
#include "LandmarkDetector/src/DetectorParameters.h"

#include <gtest/gtest.h>

using LandmarkDetector::DetectorParameters;

TEST(DetectorParameters, DefaultsAndSeparateActiveWindows) {
  DetectorParameters parameters;
  EXPECT_TRUE(parameters.startWindows.empty());
  EXPECT_TRUE(parameters.modelLocation.empty());
  parameters.SetDefaults();
  EXPECT_EQ(parameters.iterations, 5);
  EXPECT_TRUE(parameters.limitPose);
  EXPECT_TRUE(parameters.validateDetections);
  EXPECT_EQ(parameters.validatorThreshold, -0.45);
  EXPECT_EQ(parameters.trackWindows, (std::vector<int>{0, 9, 7, 5}));
  EXPECT_EQ(parameters.startWindows, (std::vector<int>{11, 9, 7, 5}));
  EXPECT_EQ(parameters.faceTemplateScale, 0.3);
  EXPECT_FALSE(parameters.useFaceTemplate);
  EXPECT_EQ(parameters.modelLocation, "model/main_clnf_general.txt");
  EXPECT_EQ(parameters.sigma, 1.5);
  EXPECT_EQ(parameters.regFactor, 25.0);
  EXPECT_EQ(parameters.weightFactor, 0.0);
  EXPECT_FALSE(parameters.tryFiveRotations);
  EXPECT_EQ(parameters.reinitInterval, 4);
  EXPECT_EQ(parameters.faceDetectorLocation, "classifiers/haarcascade_frontalface_alt.xml");
  EXPECT_EQ(parameters.faceDetectorKind, 0);
  EXPECT_FALSE(parameters.refineWithParts);
  EXPECT_TRUE(parameters.scaleDependentTuning);
  EXPECT_TRUE(parameters.useEyeParts28);

  EXPECT_EQ(parameters.activeWindows, parameters.startWindows);
  // Writes go both ways: changing the active list must leave the start list at 11, and growing the
  // start list must leave the active one at four entries.
  parameters.activeWindows[0] = 3;
  EXPECT_EQ(parameters.startWindows[0], 11);
  parameters.startWindows.push_back(1);
  EXPECT_EQ(parameters.activeWindows.size(), 4u);

  // Copies are deep.
  DetectorParameters copy = parameters;
  copy.trackWindows[1] = 99;
  copy.modelLocation += "x";
  EXPECT_EQ(parameters.trackWindows[1], 9);
  EXPECT_EQ(parameters.modelLocation, "model/main_clnf_general.txt");
}

TEST(DetectorParameters, PartRecordsByName) {
  // Each row gives one window list, which the start, track and active windows must all equal.
  struct PartCase {
    const char* name;
    std::vector<int> windows;
    double sigma, regFactor, weightFactor;
  };
  // Supplies the expected value wherever a part keeps the general setting, so those rows still
  // hold when a general default changes. An unknown name such as "jaw" gets these values with
  // empty window lists, and "left_eye_" shows that a near match counts as unknown.
  const DetectorParameters plain;
  const PartCase cases[] = {
      {"left_eye", {5, 3}, 2.0, 0.1, plain.weightFactor},
      {"right_eye", {5, 3}, 2.0, 0.1, plain.weightFactor},
      {"left_eye_28", {3, 5, 9}, 1.0, 0.5, plain.weightFactor},
      {"right_eye_28", {3, 5, 9}, 1.0, 0.5, plain.weightFactor},
      {"mouth", {7, 7}, 2.0, 1.0, plain.weightFactor},
      {"brow", {11, 9}, 3.5, 10.0, plain.weightFactor},
      {"inner", {9}, 1.75, 2.5, 2.5},
      {"jaw", {}, plain.sigma, plain.regFactor, plain.weightFactor},
      {"left_eye_", {}, plain.sigma, plain.regFactor, plain.weightFactor},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectorParameters part = DetectorParameters::ForPart(c.name);
    EXPECT_EQ(part.startWindows, c.windows);
    EXPECT_EQ(part.trackWindows, c.windows);
    EXPECT_EQ(part.activeWindows, c.windows);
    EXPECT_EQ(part.sigma, c.sigma);
    EXPECT_EQ(part.regFactor, c.regFactor);
    EXPECT_EQ(part.weightFactor, c.weightFactor);
    EXPECT_FALSE(part.validateDetections);
    EXPECT_FALSE(part.refineWithParts);
    EXPECT_FALSE(part.scaleDependentTuning);
  }
}
