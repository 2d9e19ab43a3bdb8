/*
 * Loads local landmark detectors, grouped by image scale, head view and landmark, and computes
 * with them a square response map around each landmark. Reading fills a separate set that replaces
 * the current one only when the intensity experts are complete, while depth experts are optional.
 * For a fit, the pose selects the nearest view, a similarity between the image shape and an
 * upright reference shape defines how the image is sampled, and the landmarks are then computed in
 * parallel. The scratch buffers are members indexed by landmark, so one set can serve only one
 * response computation at a time.
 */
#include "LandmarkDetector/src/Patch_experts.h"

#include <opencv2/imgproc/imgproc_c.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "LandmarkDetector/src/PDM.h"
#include "parallel/ParallelFor.h"

namespace LandmarkDetector {
namespace {

// Landmark responses one task computes: a few tens of microseconds each, so a task is long
// enough to outweigh its scheduling and there are still a dozen or more tasks per scale.
constexpr int kLandmarksPerTask = 4;

// Returns false so that a reader can report the damage and leave in one statement.
bool refuse(const std::string& path, const std::string& what) {
  std::cout << std::endl << "ERROR: damaged patch file " << path << ": " << what << std::endl;
  return false;
}

// Copying the vector alone would copy matrix headers that still share their elements, so each
// matrix is cloned.
std::vector<cv::Mat> cloneAll(const std::vector<cv::Mat>& in) {
  std::vector<cv::Mat> out;
  out.reserve(in.size());
  for (const cv::Mat& m : in) out.push_back(m.clone());
  return out;
}

// A view centre stored in degrees, held in radians.
bool centreFrom(const cv::Mat& stored, cv::Vec3d& centre) {
  if (stored.total() != 3 || stored.channels() != 1) return false;
  cv::Mat values;
  // The reshape accepts the three angles as a row or as a column. An angle of 30 becomes about
  // 0.5236, the unit of the pose angles ViewIndex compares it with.
  stored.reshape(1, 3).convertTo(values, CV_64F);
  for (int k = 0; k < 3; ++k) centre[k] = values.at<double>(k) * M_PI * (1.0 / 180.0);
  return true;
}

// Every view must list every landmark: the fit walks the visibilities by the landmark count
// of the shape model, and a shorter list would be read past its end.
bool visibilityFrom(const cv::Mat& stored, int& landmarks, cv::Mat& visibility) {
  if (stored.cols != 1 || stored.rows < 1 || stored.channels() != 1) return false;
  // A negative count means that no list has been seen yet, so the first one sets it. If that has
  // 68 rows, a later list of 66 is refused.
  if (landmarks < 0) landmarks = stored.rows;
  if (stored.rows != landmarks) return false;
  // The entries are held as 32-bit integers because they are read back with at<int>, which does
  // not convert.
  stored.convertTo(visibility, CV_32S);
  return true;
}

// Reference-to-image similarity from image-to-reference: the closed-form inverse, all zero
// for a singular matrix.
cv::Matx22f invertSimilarity(const cv::Matx22d& a) {
  // A scaling by 2 has determinant 4 and inverts to 2 / 4 = 0.5 on the diagonal. Division happens
  // in double, and only the results are narrowed to float.
  const double det = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  if (det == 0) return cv::Matx22f::zeros();
  return cv::Matx22f(static_cast<float>(a(1, 1) / det), static_cast<float>(-a(0, 1) / det),
                     static_cast<float>(-a(1, 0) / det), static_cast<float>(a(0, 0) / det));
}

}  // namespace

// Fills `area` with bilinear samples of the image along a rotated, scaled grid. The caller must
// have allocated `area` as CV_32F, since its size determines the grid, and `grey` must be 8-bit
// with one channel.
void SampleQuadrangle(const cv::Mat& grey, const cv::Matx23f& map, cv::Mat& area) {
  // The map takes the area's centre, not its corner, to (map(0, 2), map(1, 2)).
  double a11 = map(0, 0), a12 = map(0, 1), a13 = map(0, 2);
  double a21 = map(1, 0), a22 = map(1, 1), a23 = map(1, 2);
  // Moves the origin from the area's centre to its first pixel. For a 21 x 21 area and an
  // unrotated map of scale 1 centred on (100, 50), the centre is 10, so sampling starts at (90,
  // 40) and pixel (10, 10) reads (100, 50).
  const double centreX = (area.cols - 1) * 0.5;
  const double centreY = (area.rows - 1) * 0.5;
  a13 -= a11 * centreX + a12 * centreY;
  a23 -= a21 * centreX + a22 * centreY;
  const int width = grey.cols;
  const int height = grey.rows;
  const size_t step = grey.step;
  const uchar* image = grey.ptr<uchar>(0);
  for (int y = 0; y < area.rows; ++y) {
    float* out = area.ptr<float>(y);
    // The positions advance by adding, as the weights were computed when the experts learnt.
    double xs = a12 * y + a13;
    double ys = a22 * y + a23;
    const double xe = a11 * (area.cols - 1) + a12 * y + a13;
    const double ye = a21 * (area.cols - 1) + a22 * y + a23;
    // A row of samples is a straight line, so when both ends lie inside, the samples between them
    // do too. The unsigned comparison tests both bounds at once: in an image 640 wide, the floor
    // must be from 1 to 637. The right neighbour is then at most 638, which leaves a pixel to
    // spare for rounding in the added-up positions.
    const bool inside =
        static_cast<unsigned>(cvFloor(xs) - 1) < static_cast<unsigned>(width - 3) &&
        static_cast<unsigned>(cvFloor(ys) - 1) < static_cast<unsigned>(height - 3) &&
        static_cast<unsigned>(cvFloor(xe) - 1) < static_cast<unsigned>(width - 3) &&
        static_cast<unsigned>(cvFloor(ye) - 1) < static_cast<unsigned>(height - 3);
    for (int x = 0; x < area.cols; ++x) {
      int ixs = cvFloor(xs);
      const int iys = cvFloor(ys);
      const float a = static_cast<float>(xs - ixs);
      const float b = static_cast<float>(ys - iys);
      const float a1 = 1.f - a;
      const float b1 = 1.f - b;
      const float w00 = a1 * b1, w01 = a * b1, w10 = a1 * b, w11 = a * b;
      // The position moves on only after this sample's indices and weights have been taken, and
      // before the branches, so that the early `continue` cannot skip it.
      xs += a11;
      ys += a21;
      if (inside) {
        const uchar* p = image + step * iys + ixs;
        out[x] = p[0] * w00 + p[1] * w01 + p[step] * w10 + p[step + 1] * w11;
        continue;
      }
      // Outside the image the nearest row and column are repeated.
      const uchar* row0;
      const uchar* row1;
      // The test needs a row below as well: with height 480, row 479 already fails it and uses the
      // last row twice. A negative row becomes 4294967295 or a little less as unsigned and fails
      // too.
      if (static_cast<unsigned>(iys) < static_cast<unsigned>(height - 1)) {
        row0 = image + step * iys;
        row1 = row0 + step;
      } else {
        row0 = row1 = image + (iys < 0 ? 0 : height - 1) * step;
      }
      if (static_cast<unsigned>(ixs) < static_cast<unsigned>(width - 1)) {
        out[x] = row0[ixs] * w00 + row0[ixs + 1] * w01 + row1[ixs] * w10 + row1[ixs + 1] * w11;
      } else {
        // With one column repeated, the horizontal weights add up to 1, since w00 + w01 = b1 and
        // w10 + w11 = b. Only the vertical blend remains.
        ixs = ixs < 0 ? 0 : width - 1;
        out[x] = row0[ixs] * b1 + row1[ixs] * b;
      }
    }
  }
}

PatchExpertSet::PatchExpertSet(const PatchExpertSet& other)
    : svrIntensity(other.svrIntensity),
      svrDepth(other.svrDepth),
      ccnfIntensity(other.ccnfIntensity),
      patchScaling(other.patchScaling),
      viewCentres(other.viewCentres),
      saidSigmaFailure(other.saidSigmaFailure) {
  // The working matrices stay behind: a copy fits on its own ones.
  for (const auto& window : other.sigmaComponents) sigmaComponents.push_back(cloneAll(window));
  for (const auto& scale : other.visibilities) visibilities.push_back(cloneAll(scale));
}

PatchExpertSet& PatchExpertSet::operator=(const PatchExpertSet& other) {
  // The temporary selects the move assignment; without one, this line would call itself without
  // end. The copy is finished before anything is replaced, so an exception while copying leaves
  // this set as it was.
  if (this != &other) *this = PatchExpertSet(other);
  return *this;
}

// An unknown scale has 0 views, so a caller's check of a view index against this number fails for
// every index.
int PatchExpertSet::NumberOfViews(int scale) const {
  if (scale < 0 || scale >= static_cast<int>(viewCentres.size())) return 0;
  return static_cast<int>(viewCentres[scale].size());
}

// Intensity experts decide success: a failure there empties this set, including what it held
// before. Trouble with the depth files only drops the depth experts, and the read still succeeds.
bool PatchExpertSet::Read(const std::vector<std::string>& intensityPaths,
                          const std::vector<std::string>& depthPaths,
                          const std::vector<std::string>& ccnfPaths) {
  PatchExpertSet set;
  bool complete = true;
  const size_t k = intensityPaths.size();
  set.viewCentres.resize(k);
  set.visibilities.resize(k);
  set.patchScaling.resize(k);
  set.svrIntensity.resize(k);
  for (size_t i = 0; i < k && complete; ++i) {
    std::cout << "Reading the intensity SVR patch experts from: " << intensityPaths[i] << "...."
              << std::flush;
    complete = set.LoadSvrPatchFile(intensityPaths[i], set.viewCentres[i], set.visibilities[i],
                                    set.svrIntensity[i], set.patchScaling[i]);
  }
  const size_t c = ccnfPaths.size();
  if (complete && c > 0) {
    // The CCNF files bring their own centres, visibilities and scalings, so what the SVR files
    // stored is discarded rather than resized. Three SVR files followed by four CCNF files leave
    // four fresh entries in each list.
    set.viewCentres.assign(c, {});
    set.visibilities.assign(c, {});
    set.patchScaling.assign(c, 0.0);
    set.ccnfIntensity.resize(c);
    for (size_t i = 0; i < c && complete; ++i) {
      std::cout << "Reading the intensity CCNF patch experts from: " << ccnfPaths[i] << "...."
                << std::flush;
      complete = set.LoadCcnfPatchFile(ccnfPaths[i], set.viewCentres[i], set.visibilities[i],
                                       set.ccnfIntensity[i], set.patchScaling[i]);
    }
  }
  // Reached with both path lists empty: nothing failed to load, yet there would be no scale to fit
  // on.
  if (complete && set.patchScaling.empty()) {
    std::cout << "ERROR: the model names no patch experts" << std::endl;
    complete = false;
  }
  if (!complete) {
    std::cout << "ERROR: the patch experts are not loaded; the model cannot fit landmarks"
              << std::endl;
    *this = PatchExpertSet();
    return false;
  }

  const size_t d = depthPaths.size();
  // Depth experts are looked up with the scale, view and landmark indices of the intensity
  // experts, so the two must agree in each of them.
  if (d >= 1 && d != set.patchScaling.size()) {
    std::cout << "Intensity and depth patch experts have a different number of scales, can't "
                 "read depth"
              << std::endl;
  } else if (d >= 1) {
    set.svrDepth.resize(d);
    for (size_t i = 0; i < d; ++i) {
      std::cout << "Reading the depth SVR patch experts from: " << depthPaths[i] << "...."
                << std::flush;
      std::vector<cv::Vec3d> centres;
      std::vector<cv::Mat> visibility;
      double scaling = 0;
      if (!set.LoadSvrPatchFile(depthPaths[i], centres, visibility, set.svrDepth[i], scaling)) {
        // Drops the scales already read as well, so depth is used at every scale or at none.
        set.svrDepth.clear();
        break;
      }
      // Stays null while the files agree; the first difference found is the one reported. Scalings
      // and centres are compared exactly. The visibility sizes must be tested before the elements,
      // because OpenCV raises an error when it compares matrices of different sizes.
      const char* disagreement = nullptr;
      if (scaling != set.patchScaling[i])
        disagreement =
            "Intensity and depth patch experts have a different scales, can't read depth";
      else if (centres.size() != set.viewCentres[i].size())
        disagreement =
            "Intensity and depth patch experts have a different number of scales, "
            "can't read depth";
      else
        for (size_t v = 0; v < centres.size() && !disagreement; ++v)
          if (centres[v] != set.viewCentres[i][v] ||
              visibility[v].size() != set.visibilities[i][v].size() ||
              cv::countNonZero(visibility[v] != set.visibilities[i][v]) != 0)
            disagreement =
                "Intensity and depth patch experts have different visibilities or centers";
      if (disagreement) {
        std::cout << disagreement << std::endl;
        set.svrDepth.clear();
        break;
      }
    }
  }
  *this = std::move(set);
  return true;
}

bool PatchExpertSet::LoadSvrPatchFile(const std::string& path, std::vector<cv::Vec3d>& centres,
                                      std::vector<cv::Mat>& visibility,
                                      std::vector<std::vector<SVRPatchExpertGroup>>& groups,
                                      double& scaling) {
  std::ifstream stream(path);
  if (!stream.is_open()) {
    std::cout << "Can't find/open the patches file" << std::endl;
    return false;
  }
  return LoadSvrPatchStream(stream, path, centres, visibility, groups, scaling);
}

bool PatchExpertSet::LoadSvrPatchStream(std::istream& stream, const std::string& path,
                                        std::vector<cv::Vec3d>& centres,
                                        std::vector<cv::Mat>& visibility,
                                        std::vector<std::vector<SVRPatchExpertGroup>>& groups,
                                        double& scaling) {
  // Malformed matrices can make OpenCV throw; here that becomes an ordinary refusal, so callers
  // need to handle only the return value.
  try {
    return ReadSvrPatchStream(stream, path, centres, visibility, groups, scaling);
  } catch (const cv::Exception& e) {
    return refuse(path, e.what());
  }
}

// The order in the file is fixed: scaling, view count, one centre per view, one visibility list
// per view, then the experts view by view and landmark by landmark. The outputs are assigned only
// after the last expert has been read, so a refusal leaves them unchanged.
bool PatchExpertSet::ReadSvrPatchStream(std::istream& stream, const std::string& path,
                                        std::vector<cv::Vec3d>& centres,
                                        std::vector<cv::Mat>& visibility,
                                        std::vector<std::vector<SVRPatchExpertGroup>>& groups,
                                        double& scaling) {
  double fileScaling = 0;
  int views = 0;
  SkipModelComments(stream);
  if (!(stream >> fileScaling)) return refuse(path, "no patch scaling");
  SkipModelComments(stream);
  if (!(stream >> views)) return refuse(path, "no view count");
  if (views < 1) return refuse(path, "view count " + std::to_string(views));

  std::vector<cv::Vec3d> fileCentres;
  std::vector<cv::Mat> fileVisibility;
  std::vector<std::vector<SVRPatchExpertGroup>> fileGroups;
  SkipModelComments(stream);
  for (int v = 0; v < views; ++v) {
    cv::Mat stored;
    cv::Vec3d centre;
    if (!LoadMatrixText(stream, stored) || !centreFrom(stored, centre))
      return refuse(path, "view centre " + std::to_string(v) + " is not three angles");
    fileCentres.push_back(centre);
  }
  SkipModelComments(stream);
  // Still unknown here; the first visibility list sets it, and it then tells how many experts to
  // read per view.
  int landmarks = -1;
  for (int v = 0; v < views; ++v) {
    cv::Mat stored, held;
    if (!LoadMatrixText(stream, stored) || !visibilityFrom(stored, landmarks, held))
      return refuse(path, "the visibility list of view " + std::to_string(v) +
                              " does not have one entry per landmark");
    fileVisibility.push_back(held);
  }
  SkipModelComments(stream);
  for (int v = 0; v < views; ++v) {
    auto& view = fileGroups.emplace_back();
    for (int i = 0; i < landmarks; ++i) {
      SVRPatchExpertGroup group;
      if (!group.Read(stream))
        return refuse(path, "the experts of view " + std::to_string(v) + ", landmark " +
                                std::to_string(i) + " cannot be read");
      view.push_back(std::move(group));
    }
  }
  std::cout << "Done" << std::endl;
  centres = std::move(fileCentres);
  visibility = std::move(fileVisibility);
  groups = std::move(fileGroups);
  scaling = fileScaling;
  return true;
}

bool PatchExpertSet::LoadCcnfPatchFile(const std::string& path, std::vector<cv::Vec3d>& centres,
                                       std::vector<cv::Mat>& visibility,
                                       std::vector<std::vector<CCNFPatchExpert>>& experts,
                                       double& scaling) {
  // Opened as binary because text mode may translate line-ending bytes on some platforms and so
  // corrupt the numbers.
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    std::cout << "Can't find/open the patches file" << std::endl;
    return false;
  }
  return LoadCcnfPatchStream(stream, path, centres, visibility, experts, scaling);
}

bool PatchExpertSet::LoadCcnfPatchStream(std::istream& stream, const std::string& path,
                                         std::vector<cv::Vec3d>& centres,
                                         std::vector<cv::Mat>& visibility,
                                         std::vector<std::vector<CCNFPatchExpert>>& experts,
                                         double& scaling) {
  try {
    return ReadCcnfPatchStream(stream, path, centres, visibility, experts, scaling);
  } catch (const cv::Exception& e) {
    return refuse(path, e.what());
  }
}

// Follows the SVR order up to the visibility lists, then has the sigma components of each window
// size, and last the experts. The components must be read first because each expert's Read is
// given the window sizes and components.
bool PatchExpertSet::ReadCcnfPatchStream(std::istream& stream, const std::string& path,
                                         std::vector<cv::Vec3d>& centres,
                                         std::vector<cv::Mat>& visibility,
                                         std::vector<std::vector<CCNFPatchExpert>>& experts,
                                         double& scaling) {
  double fileScaling = 0;
  std::int32_t views = 0;
  if (!ReadBinaryValue(stream, fileScaling) || !ReadBinaryValue(stream, views))
    return refuse(path, "the header is cut short");
  if (views < 1) return refuse(path, "view count " + std::to_string(views));

  std::vector<cv::Vec3d> fileCentres;
  std::vector<cv::Mat> fileVisibility;
  for (int v = 0; v < views; ++v) {
    cv::Mat stored;
    cv::Vec3d centre;
    if (!LoadMatrixBinary(stream, stored) || !centreFrom(stored, centre))
      return refuse(path, "view centre " + std::to_string(v) + " is not three angles");
    fileCentres.push_back(centre);
  }
  int landmarks = -1;
  for (int v = 0; v < views; ++v) {
    cv::Mat stored, held;
    if (!LoadMatrixBinary(stream, stored) || !visibilityFrom(stored, landmarks, held))
      return refuse(path, "the visibility list of view " + std::to_string(v) +
                              " does not have one entry per landmark");
    fileVisibility.push_back(held);
  }

  std::int32_t windows = 0;
  if (!ReadBinaryValue(stream, windows) || windows < 0) return refuse(path, "bad window count");
  std::vector<int> windowSizes;
  std::vector<std::vector<cv::Mat>> components;
  for (int w = 0; w < windows; ++w) {
    std::int32_t ws = 0, count = 0;
    if (!ReadBinaryValue(stream, ws) || !ReadBinaryValue(stream, count) || ws < 1 || count < 0)
      return refuse(path, "bad window size or component count");
    // Each expert carries as many betas as the first window declares components; a window
    // with more would weight components that have no beta.
    if (!components.empty() && static_cast<size_t>(count) != components.front().size())
      return refuse(path, "the window sizes declare different numbers of sigma components");
    // Computed in 64 bits, since a damaged size can overflow an int: 50000 squared is 2500000000.
    // A window of 11 needs components of 121 x 121, one row and column per response pixel.
    const std::int64_t side = static_cast<std::int64_t>(ws) * ws;
    auto& window = components.emplace_back();
    for (int i = 0; i < count; ++i) {
      cv::Mat stored;
      if (!LoadMatrixBinary(stream, stored) || stored.rows != side || stored.cols != side ||
          stored.channels() != 1)
        return refuse(path,
                      "a sigma component is not ws^2 x ws^2 for window " + std::to_string(ws));
      cv::Mat held;
      stored.convertTo(held, CV_32F);
      window.push_back(held);
    }
    windowSizes.push_back(ws);
  }

  std::vector<std::vector<CCNFPatchExpert>> fileExperts;
  for (int v = 0; v < views; ++v) {
    auto& view = fileExperts.emplace_back();
    for (int i = 0; i < landmarks; ++i) {
      CCNFPatchExpert expert;
      if (!expert.Read(stream, windowSizes, components))
        return refuse(path, "the expert of view " + std::to_string(v) + ", landmark " +
                                std::to_string(i) + " cannot be read");
      // An expert without neurons has no response; the landmark may only be one its view
      // does not see.
      if (expert.neurons.empty() && fileVisibility[v].at<int>(i) != 0)
        return refuse(path, "landmark " + std::to_string(i) + " is visible in view " +
                                std::to_string(v) + " but its expert has no neurons");
      view.push_back(std::move(expert));
    }
  }
  std::cout << "Done" << std::endl;
  centres = std::move(fileCentres);
  visibility = std::move(fileVisibility);
  experts = std::move(fileExperts);
  scaling = fileScaling;
  // The components belong to the whole set, not to a scale: each file that loads replaces them,
  // and those of the last file remain. They are stored only once the entire file has been
  // accepted.
  sigmaComponents = std::move(components);
  return true;
}

// Picks the centre with the smallest squared distance over the three angles. For a rotation of (0,
// 0.3, 0) and centres (0, 0, 0) and (0, 0.5, 0), the distances are 0.09 and 0.04, so view 1 wins.
// On a tie the earlier view stays; an unknown scale or a NaN angle gives view 0.
int PatchExpertSet::ViewIndex(const cv::Vec6d& globalParams, int scale) const {
  if (scale < 0 || scale >= static_cast<int>(viewCentres.size())) return 0;
  int best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  const auto& centres = viewCentres[scale];
  for (size_t v = 0; v < centres.size(); ++v) {
    const double dx = globalParams[1] - centres[v][0];
    const double dy = globalParams[2] - centres[v][1];
    const double dz = globalParams[3] - centres[v][2];
    const double d = dx * dx + dy * dy + dz * dz;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(v);
    }
  }
  return best;
}

// Indices out of range count as not visible, so callers can ask without checking them first.
bool PatchExpertSet::IsVisible(int scale, int view, int landmark) const {
  if (scale < 0 || scale >= static_cast<int>(visibilities.size())) return false;
  if (view < 0 || view >= static_cast<int>(visibilities[scale].size())) return false;
  const cv::Mat& v = visibilities[scale][view];
  return landmark >= 0 && landmark < v.rows && v.at<int>(landmark) != 0;
}

double PatchExpertSet::Confidence(int scale, int view, int landmark) const {
  // One lookup serves both kinds of expert. It returns null for an index out of range, which the
  // callers below turn into a confidence of 0.
  const auto pick = [&](const auto& experts) -> const auto* {
    using Expert = std::decay_t<decltype(experts[0][0][0])>;
    if (scale < 0 || scale >= static_cast<int>(experts.size()))
      return static_cast<const Expert*>(nullptr);
    if (view < 0 || view >= static_cast<int>(experts[scale].size()))
      return static_cast<const Expert*>(nullptr);
    if (landmark < 0 || landmark >= static_cast<int>(experts[scale][view].size()))
      return static_cast<const Expert*>(nullptr);
    return &experts[scale][view][landmark];
  };
  // CCNF experts take precedence when both kinds are loaded, the same choice the response
  // computation makes.
  if (!ccnfIntensity.empty()) {
    const CCNFPatchExpert* e = pick(ccnfIntensity);
    return e ? e->confidence : 0.0;
  }
  const SVRPatchExpertGroup* g = pick(svrIntensity);
  return g ? g->Confidence() : 0.0;
}

bool PatchExpertSet::ComputeOneResponse(cv::Mat& out, const cv::Mat& grey,
                                        const cv::Mat& depthFloat, const cv::Mat& maskFloat,
                                        bool useDepth, double x, double y, float b00, float b01,
                                        bool useCcnf, int view, int windowSize, int scale, int i) {
  // A landmark its view does not see is a success, not a failure, and `out` keeps whatever it held
  // before.
  if (visibilities[scale][view].at<int>(i) == 0) return true;
  const int w = useCcnf ? ccnfIntensity[scale][view][i].width : svrIntensity[scale][view][i].width;
  const int h =
      useCcnf ? ccnfIntensity[scale][view][i].height : svrIntensity[scale][view][i].height;
  // Each landmark has its own scratch, so tasks running side by side never write to the same
  // buffers.
  ResponseScratch& scratch = scratch_[i];
  cv::Mat& area = scratch.area;
  // The area is larger than the window by the expert's size less one, so the expert fits at each
  // window position: a window of 11 and an expert 11 wide need 21 columns, and 21 - 11 + 1 = 11.
  area.create(windowSize + h - 1, windowSize + w - 1, CV_32F);
  // Rotated, scaled sampling from the experts' reference frame into the image, with
  // the exact bilinear weights and replicated border the experts were trained on.
  const cv::Matx23f map(b00, b01, static_cast<float>(x), -b01, b00, static_cast<float>(y));
  SampleQuadrangle(grey, map, area);

  // Computed in a separate matrix, so `out` is written only when every step has succeeded.
  cv::Mat response(windowSize, windowSize, CV_32F);
  const bool ok = useCcnf ? ccnfIntensity[scale][view][i].ComputeResponse(area, response)
                          : svrIntensity[scale][view][i].ComputeResponse(area, response, &scratch);
  if (!ok) return false;

  if (useDepth && scale < static_cast<int>(svrDepth.size()) &&
      view < static_cast<int>(svrDepth[scale].size()) &&
      i < static_cast<int>(svrDepth[scale][view].size())) {
    cv::Mat depthArea(area.size(), CV_32F), maskArea(area.size(), CV_32F);
    cv::Mat mapMatrix(map);
    // The old C function needs CvMat headers. They point at the same elements as the matrices, so
    // its results land directly in the two areas.
    CvMat mapHeader = cvMat(mapMatrix);
    CvMat depthHeader = cvMat(depthFloat), maskHeader = cvMat(maskFloat);
    CvMat depthAreaHeader = cvMat(depthArea), maskAreaHeader = cvMat(maskArea);
    cvGetQuadrangleSubPix(&depthHeader, &depthAreaHeader, &mapHeader);
    cvGetQuadrangleSubPix(&maskHeader, &maskAreaHeader, &mapHeader);
    // The resampled mask falls below 1 where a sample blends in a pixel without depth. A sample
    // with a quarter of its weight on such a pixel has mask 0.75 and is zeroed, since its depth
    // would mix a real value with a missing one.
    depthArea.setTo(0, maskArea < 1);
    cv::Mat depthResponse = response.clone();
    if (!svrDepth[scale][view][i].ComputeDepthResponse(depthArea, depthResponse)) return false;
    // Both maps are brought to a sum of 1 before adding, so intensity and depth count equally
    // whatever their ranges: a value of 3 in a map summing to 12 contributes 0.25. A map that sums
    // to 0 is added undivided.
    const double intensitySum = cv::sum(response)[0];
    const double depthSum = cv::sum(depthResponse)[0];
    if (intensitySum != 0) response /= intensitySum;
    if (depthSum != 0) depthResponse /= depthSum;
    response += depthResponse;
  }
  out = response;
  return true;
}

// Projects the same 3D shape twice, once with the fitted pose into the image and once without
// rotation or translation at the scale the experts were stored for. The similarity between the two
// defines the sampling.
bool PatchExpertSet::ComputeResponses(std::vector<cv::Mat>& responses,
                                      cv::Matx22f& referenceToImage, cv::Matx22d& imageToReference,
                                      const cv::Mat& grey, const cv::Mat& depth, const PDM& pdm,
                                      const cv::Vec6d& globalParams,
                                      const cv::Mat_<double>& localParams, int windowSize,
                                      int scale) {
  if (pdm.Empty() || scale < 0 || scale >= NumberOfScales()) return false;
  const int view = ViewIndex(globalParams, scale);
  cv::Mat_<double> landmarks, reference;
  pdm.Landmarks2D(landmarks, localParams, globalParams);
  pdm.Landmarks2D(reference, localParams, cv::Vec6d(patchScaling[scale], 0, 0, 0, 0, 0));
  return ComputeResponsesFromShapes(responses, referenceToImage, imageToReference, grey, depth,
                                    landmarks, reference, view, windowSize, scale);
}

bool PatchExpertSet::ComputeResponsesFromShapes(
    std::vector<cv::Mat>& responses, cv::Matx22f& referenceToImage, cv::Matx22d& imageToReference,
    const cv::Mat& grey, const cv::Mat& depth, const cv::Mat_<double>& landmarks,
    const cv::Mat_<double>& referenceShape, int view, int windowSize, int scale) {
  // These checks cover each index used without a test further down, so the tasks can look up
  // experts directly.
  if (scale < 0 || scale >= NumberOfScales() || view < 0 || view >= NumberOfViews(scale) ||
      windowSize < 1)
    return false;
  if (grey.empty() || grey.type() != CV_8UC1) return false;
  // An odd number of rows is rounded down here and then fails the comparison with 2 * n.
  const int n = landmarks.rows / 2;
  if (n < 1 || landmarks.cols != 1 || landmarks.rows != 2 * n ||
      referenceShape.rows != landmarks.rows || referenceShape.cols != 1)
    return false;
  const cv::Mat& visibility = visibilities[scale][view];
  const bool useCcnf = !ccnfIntensity.empty();
  const size_t expertCount =
      useCcnf ? ccnfIntensity[scale][view].size() : svrIntensity[scale][view].size();
  // The experts were read for another landmark count than the shape model's.
  if (visibility.rows != n || expertCount != static_cast<size_t>(n)) return false;

  try {
    // The shapes arrive as one column, x block before y block; the alignment is given one point
    // per row.
    cv::Mat_<double> imageShape(n, 2), refShape(n, 2);
    for (int i = 0; i < n; ++i) {
      imageShape(i, 0) = landmarks(i);
      imageShape(i, 1) = landmarks(i + n);
      refShape(i, 0) = referenceShape(i);
      refShape(i, 1) = referenceShape(i + n);
    }
    imageToReference = SimilarityBetweenShapes(imageShape, refShape);
    // Degenerate shapes can give NaN or infinite entries, which would pass into the sampling
    // positions.
    for (int k = 0; k < 4; ++k)
      if (!std::isfinite(imageToReference.val[k])) return false;
    referenceToImage = invertSimilarity(imageToReference);
    // Two numbers are enough because a similarity's matrix has the form (a, b; -b, a); the
    // sampling map rebuilds the second row from them.
    const float b00 = referenceToImage(0, 0);
    const float b01 = referenceToImage(0, 1);

    cv::Mat depthFloat, maskFloat;
    const bool useDepth = !depth.empty() && !svrDepth.empty();
    if (useDepth) {
      depth.convertTo(depthFloat, CV_32F);
      // The comparison gives 255 where there is depth and 0 elsewhere; scaling by 1 / 255 turns
      // this into 1 and 0, as the later test against 1 expects.
      cv::Mat mask = depth > 0;
      mask.convertTo(maskFloat, CV_32F, 1.0 / 255);
    }

    if (useCcnf) {
      static const std::vector<cv::Mat> none;
      // Finds the components made for this window size by their side length: a window of 11
      // matches 121 rows. If none fits, the empty list is passed on, and BuildSigmas decides
      // whether it can do without.
      const std::vector<cv::Mat>* chosen = &none;
      for (const auto& window : sigmaComponents)
        if (!window.empty() && window.front().rows == windowSize * windowSize) chosen = &window;
      // The sigmas are prepared here in sequence, before the tasks start, so a failure ends the
      // computation early and the flag and message need no locking.
      for (int i = 0; i < n; ++i) {
        if (visibility.at<int>(i) == 0) continue;
        if (!ccnfIntensity[scale][view][i].BuildSigmas(*chosen, windowSize)) {
          // The flag belongs to the set, so repeated fits do not print the same line for every
          // frame.
          if (!saidSigmaFailure) {
            std::cout << "ERROR: the CCNF sigma matrix for window size " << windowSize
                      << " cannot be built; the fit fails" << std::endl;
            saidSigmaFailure = true;
          }
          return false;
        }
      }
    }

    // Both lists must have their full size before the tasks run, because a resize can move the
    // elements other threads are using. They only grow here, so `responses` may hold more entries
    // than there are landmarks.
    if (responses.size() < static_cast<size_t>(n)) responses.resize(n);
    if (scratch_.size() < static_cast<size_t>(n)) scratch_.resize(n);
    // Every landmark reads only the image and its own expert (whose caches no other landmark
    // touches) and writes only its own response, so the landmarks are computed side by side.
    // A failure anywhere fails the whole set, as it did one landmark at a time.
    std::vector<char> failed(static_cast<size_t>(n), 0);
    // Each task writes only its own landmarks' slots, so no lock is needed. The flags are chars
    // because vector<bool> packs several flags into one byte, which threads could not write
    // independently.
    std::vector<std::string> errors(static_cast<size_t>(n));
    // No more threads than OpenCV is given: set to one thread, a plain fit stays plain.
    parallel::parallelFor(
        n, kLandmarksPerTask,
        [&](long begin, long end) {
          for (int i = static_cast<int>(begin); i < end; ++i) {
            // Caught inside the task so that the message stays with its landmark and one failure
            // does not keep the task's other landmarks from being computed.
            try {
              if (!ComputeOneResponse(responses[i], grey, depthFloat, maskFloat, useDepth,
                                      landmarks(i), landmarks(i + n), b00, b01, useCcnf, view,
                                      windowSize, scale, i))
                failed[i] = 1;
            } catch (const cv::Exception& e) {
              failed[i] = 1;
              errors[i] = e.what();
            }
          }
        },
        cv::getNumThreads());
    // Checked in landmark order after the tasks have finished, so the lowest failing landmark is
    // the one reported, whichever thread failed first.
    for (int i = 0; i < n; ++i) {
      if (!failed[i]) continue;
      if (!errors[i].empty())
        std::cout << "ERROR: patch responses failed: " << errors[i] << std::endl;
      return false;
    }
  } catch (const cv::Exception& e) {
    // Covers what OpenCV throws outside the tasks, such as in the alignment or the depth
    // conversion. The similarity outputs may already have been written by then.
    std::cout << "ERROR: patch responses failed: " << e.what() << std::endl;
    return false;
  }
  return true;
}

}  // namespace LandmarkDetector
