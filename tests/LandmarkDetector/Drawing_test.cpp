/*
 * Draws onto black canvases and judges the result by counting pixels of an exact colour, over the
 * whole image or inside a region. Synthetic rings of points stand in for faces and eyes, placed so
 * that the parts of a drawing do not overlap. The tests go from landmark points of different
 * counts, through points that are not finite, to the head box and a whole model with its parts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_Drawing.h"

namespace LandmarkDetector {
namespace {

const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kBlue(255, 0, 0);
const cv::Vec3b kRed(0, 0, 255);

// All channels start at 0, which CountDrawn relies on to tell drawn pixels from background.
cv::Mat Canvas(int cols = 640, int rows = 480) {
  return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(0));
}

int CountColour(const cv::Mat& image, const cv::Vec3b& colour,
                const cv::Rect& within = cv::Rect()) {
  int count = 0;
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      // The default empty rectangle means the whole image.
      if (within.area() > 0 && !within.contains(cv::Point(c, r))) continue;
      if (image.at<cv::Vec3b>(r, c) == colour) ++count;
    }
  }
  return count;
}

int CountDrawn(const cv::Mat& image) {
  cv::Mat grey;
  cv::extractChannel(image, grey, 0);
  // The channels are combined before counting, so a pixel that is set in several of them counts
  // once. Pure black drawing would not be seen.
  cv::Mat any = cv::Mat::zeros(image.size(), CV_8U);
  for (int k = 0; k < image.channels(); ++k) {
    cv::extractChannel(image, grey, k);
    any |= grey;
  }
  return cv::countNonZero(any);
}

// n points on a circle of the given radius and centre, as a shape (x block then y block).
cv::Mat_<double> Ring(int n, cv::Point2d centre, double radius) {
  // Point 0 lies to the right of the centre and the others follow at equal angles; x of point i is
  // at i and y at i + n.
  cv::Mat_<double> shape(2 * n, 1);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * CV_PI * i / n;
    shape(i) = centre.x + radius * std::cos(a);
    shape(i + n) = centre.y + radius * std::sin(a);
  }
  return shape;
}

// A 28-point eye: the pupil ring (0-7), the lid ring (8-19) and the iris ring (20-27), placed
// apart so that each ring's pixels are found in its own region.
cv::Mat_<double> Eye28(const cv::Point2d& pupil, const cv::Point2d& lid, const cv::Point2d& iris) {
  const cv::Mat_<double> rings[] = {Ring(8, pupil, 10), Ring(12, lid, 30), Ring(8, iris, 15)};
  const int counts[] = {8, 12, 8};
  cv::Mat_<double> shape(56, 1);
  // Counts points across the rings, while i restarts in each. The first lid point is therefore
  // entry 8, with its y at 36, although in its own ring the two sit at 0 and 12.
  int at = 0;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < counts[k]; ++i, ++at) {
      shape(at) = rings[k](i);
      shape(at + 28) = rings[k](i + counts[k]);
    }
  }
  return shape;
}

TEST(DrawLandmarkPoints, FacePointsAreDrawnOnlyWhereVisible) {
  // On a radius of 150 the 68 points are about 14 pixels apart, so the 3 x 3 neighbourhoods
  // checked below do not overlap and each mark counts for its own point.
  const cv::Mat_<double> face = Ring(68, {320, 240}, 150);
  struct Case {
    const char* what;
    cv::Mat visibilities;
    int drawn;  // points
  };
  const Case cases[] = {
      {"all visible", cv::Mat(cv::Mat_<int>::ones(68, 1)), 68},
      {"none visible", cv::Mat(cv::Mat_<int>::zeros(68, 1)), 0},
      {"visibilities for ten points only", cv::Mat(cv::Mat_<int>::ones(10, 1)), 10},
      {"no visibilities", cv::Mat(), 0},
  };
  for (const Case& c : cases) {
    cv::Mat image = Canvas();
    DrawLandmarkPoints(image, face, c.visibilities);
    // The blue ring of radius 1 lies in the point's 3 x 3 neighbourhood.
    int marked = 0;
    for (int i = 0; i < 68; ++i) {
      const cv::Rect around(static_cast<int>(face(i)) - 1, static_cast<int>(face(i + 68)) - 1, 3,
                            3);
      if (CountColour(image(around), kBlue) > 0) ++marked;
    }
    EXPECT_EQ(marked, c.drawn) << c.what;
    // Green must appear exactly when some point is visible, so a hidden face leaves no green
    // behind.
    EXPECT_EQ(CountColour(image, kGreen) > 0, c.drawn > 0) << c.what;
  }
}

TEST(DrawLandmarkPoints, ThicknessGrowsWithTheImageWidth) {
  cv::Mat_<double> face = Ring(68, {100, 100}, 60);
  const cv::Mat visible(cv::Mat_<int>::ones(68, 1));
  // Heights and points are the same in both images; only the width differs, by a factor of three,
  // so the extra pixels come from thicker drawing.
  cv::Mat narrow = Canvas(640, 200), wide = Canvas(1920, 200);
  DrawLandmarkPoints(narrow, face, visible);
  DrawLandmarkPoints(wide, face, visible);
  EXPECT_GT(CountDrawn(wide), 2 * CountDrawn(narrow));
}

TEST(DrawLandmarkPoints, TwentyEightPointEyeDrawsThreeRingsWithARedLid) {
  cv::Mat image = Canvas();
  // Each region holds one ring with room to spare: the lid, of radius 30 around (250, 200), lies
  // within columns 200 to 299 and rows 150 to 249.
  const cv::Rect pupil(50, 50, 60, 60), lid(200, 150, 100, 100), iris(450, 300, 60, 60);
  DrawLandmarkPoints(image, Eye28({80, 80}, {250, 200}, {480, 330}), cv::Mat());
  const int red = CountColour(image, kRed);
  EXPECT_GT(red, 150);  // twelve one-pixel lines around a ring of radius 30
  EXPECT_EQ(CountColour(image, kRed, lid), red);
  EXPECT_GT(CountColour(image, kBlue, pupil), 40);
  EXPECT_GT(CountColour(image, kBlue, iris), 70);
  EXPECT_EQ(CountColour(image, kBlue, lid), 0);
  // Red and blue together account for every drawn pixel, so no third colour and no blended edge is
  // present.
  EXPECT_EQ(CountDrawn(image), red + CountColour(image, kBlue));
}

TEST(DrawLandmarkPoints, SixPointEyeIsOneBlueRingAndOtherSizesDrawNothing) {
  cv::Mat image = Canvas();
  DrawLandmarkPoints(image, Ring(6, {300, 200}, 40), cv::Mat());
  EXPECT_GT(CountColour(image, kBlue), 200);
  EXPECT_EQ(CountDrawn(image), CountColour(image, kBlue));

  // All points are marked visible, so the number of points is what keeps these shapes from being
  // drawn.
  for (int points : {10, 30, 65}) {
    cv::Mat blank = Canvas();
    DrawLandmarkPoints(blank, Ring(points, {300, 200}, 40),
                       cv::Mat(cv::Mat_<int>::ones(points, 1)));
    EXPECT_EQ(CountDrawn(blank), 0) << points << " points";
  }
}

TEST(DrawLandmarkPoints, PointsThatAreNotFiniteAreSkipped) {
  // The last value is finite but far outside the range of an int, so a check for NaN and infinity
  // alone would let it through to the pixel coordinates.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -1e300};
  for (double value : bad) {
    cv::Mat_<double> eye = Eye28({80, 80}, {250, 200}, {480, 330});
    eye(3) = value;  // the pupil ring loses the two lines at point 3
    cv::Mat whole = Canvas(), broken = Canvas();
    DrawLandmarkPoints(whole, Eye28({80, 80}, {250, 200}, {480, 330}), cv::Mat());
    DrawLandmarkPoints(broken, eye, cv::Mat());
    EXPECT_LT(CountColour(broken, kBlue), CountColour(whole, kBlue)) << value;
    // The lid ring has no bad point and has to keep every pixel, which shows that the skipping is
    // limited to the lines that touch point 3.
    EXPECT_EQ(CountColour(broken, kRed), CountColour(whole, kRed)) << value;

    cv::Mat_<double> face = Ring(68, {320, 240}, 150);
    // Spoils the y of point 5 alone; the rest of the face still has to be drawn.
    face(5 + 68) = value;
    cv::Mat image = Canvas();
    DrawLandmarkPoints(image, face, cv::Mat(cv::Mat_<int>::ones(68, 1)));
    EXPECT_GT(CountDrawn(image), 0) << value;
  }
}

TEST(PaintHeadBox, CubeIsDrawnWhereAnEndIsInside) {
  const float fx = 500, fy = 500, cx = 320, cy = 240;
  const cv::Scalar colour(10, 20, 250, 0);
  cv::Mat facing = Canvas();
  // The pose holds the translation first and then the rotation. At depth 1000 with no shift the
  // box centre projects onto (320, 240), the middle of the canvas.
  PaintHeadBox(facing, cv::Vec6d(0, 0, 1000, 0.1, 0.2, 0), colour, 2, fx, fy, cx, cy);
  const int drawn = CountColour(facing, cv::Vec3b(10, 20, 250));
  EXPECT_GT(drawn, 500);
  // No other colour turns up, so the lines are drawn without blending and exact colour counts can
  // be used.
  EXPECT_EQ(CountDrawn(facing), drawn);
  cv::Mat thin = Canvas();
  PaintHeadBox(thin, cv::Vec6d(0, 0, 1000, 0.1, 0.2, 0), colour, 1, fx, fy, cx, cy);
  EXPECT_LT(CountDrawn(thin), drawn);

  // Far to the side: every corner projects outside, so nothing is drawn.
  cv::Mat outside = Canvas();
  // The box centre projects to column 500 * 3000 / 1000 + 320 = 1820, far beyond the 640 columns.
  PaintHeadBox(outside, cv::Vec6d(3000, 0, 1000, 0, 0, 0), colour, 2, fx, fy, cx, cy);
  EXPECT_EQ(CountDrawn(outside), 0);
  // A pose that is not finite draws nothing and does not fail; a thickness of 0 draws thin.
  cv::Mat broken = Canvas();
  PaintHeadBox(broken, cv::Vec6d(0, 0, std::nan(""), 0, 0, 0), colour, 2, fx, fy, cx, cy);
  EXPECT_EQ(CountDrawn(broken), 0);
  cv::Mat zero = Canvas();
  PaintHeadBox(zero, cv::Vec6d(0, 0, 1000, 0.1, 0.2, 0), colour, 0, fx, fy, cx, cy);
  // Thickness 0 has to give as many pixels as thickness 1.
  EXPECT_EQ(CountDrawn(zero), CountDrawn(thin));
}

// A model of 68 points with one view at the first scale, and two 28-point eye parts: one with
// six of its points mapped onto the model (drawn), one mapped point for point (not drawn).
CLNFModel ModelWithParts(bool withParts) {
  CLNFModel model;
  model.landmarks2D = Ring(68, {320, 240}, 150);
  model.patchExperts.patchScaling = {0.25};
  model.patchExperts.viewCentres = {{cv::Vec3d(0, 0, 0)}};
  // The outer index is the scale and the inner one the view, as for the view centres; each entry
  // has one flag per model point.
  model.patchExperts.visibilities = {{cv::Mat(cv::Mat_<int>::ones(68, 1))}};
  if (!withParts) return model;
  for (int k = 0; k < 2; ++k) {
    CLNFModel eye;
    // Three coordinates for each of the 28 points, against two in the landmarks.
    eye.shapeModel.meanShape = cv::Mat_<double>::zeros(84, 1);
    // The second eye sits lower, at row 400, so the lids of the two eyes can be looked for in
    // separate regions.
    eye.landmarks2D =
        k == 0 ? Eye28({80, 80}, {250, 200}, {480, 330}) : Eye28({80, 400}, {250, 400}, {480, 400});
    model.partModels.push_back(eye);
    model.partNames.push_back(k == 0 ? "left_eye_28" : "right_eye_28");
    std::vector<std::pair<int, int>> mapping;
    // Maps each point onto the one of the same index. Six pairs leave 22 points of the first eye
    // without a partner; 28 pairs cover the second eye completely.
    for (int i = 0; i < (k == 0 ? 6 : 28); ++i) mapping.emplace_back(i, i);
    model.partMappings.push_back(mapping);
  }
  return model;
}

TEST(PaintModelPoints, DrawsTheModelAndPartsNotWhollyMapped) {
  cv::Mat plain = Canvas();
  PaintModelPoints(plain, ModelWithParts(false));
  // The 68-point drawing has no red in it, so red pixels in the second image can be put down to an
  // eye part.
  EXPECT_EQ(CountColour(plain, kRed), 0);
  EXPECT_GT(CountColour(plain, kGreen), 0);

  cv::Mat withParts = Canvas();
  PaintModelPoints(withParts, ModelWithParts(true));
  EXPECT_GT(CountColour(withParts, kRed, cv::Rect(200, 150, 100, 100)), 150);  // the first eye
  EXPECT_EQ(CountColour(withParts, kRed, cv::Rect(200, 350, 100, 100)), 0);    // the second not
}

}  // namespace
}  // namespace LandmarkDetector
