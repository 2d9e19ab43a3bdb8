// Builds the landmark model shipped in resources/model.bundle/model/ from the labelled faces:
//   train_landmark_model [--data DIR] [--out DIR] [--threads N] [--cascade FILE] [--seed N]
// DIR defaults to $FACESWAP_DATA_DIR/faces/train (or ../shared/data/faces/train); the output to
// resources/model.bundle/model. The same data and seed give the same files.

#include "tools/model_builder/BoxCheck.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/ModelFiles.h"
#include "tools/model_builder/ParallelFor.h"
#include "tools/model_builder/PatchExpertTrainer.h"
#include "tools/model_builder/ShapeModel.h"
#include "tools/model_builder/TrainingFaces.h"
#include "tools/model_builder/ValidatorTrainer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace model_builder;

namespace {

struct Options {
  std::string data;
  std::string out = "resources/model.bundle/model";
  std::string cascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml";
  int threads = 8;
  unsigned seed = 1;
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  const char* dataDir = std::getenv("FACESWAP_DATA_DIR");
  options.data = std::string(dataDir ? dataDir : "../shared/data") + "/faces/train";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--data") options.data = value;
    else if (key == "--out") options.out = value;
    else if (key == "--threads") options.threads = std::max(1, std::atoi(value.c_str()));
    else if (key == "--cascade") options.cascade = value;
    else if (key == "--seed") options.seed = static_cast<unsigned>(std::atoi(value.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<LabelledFace> originals = LoadFaces({options.data}, options.threads);
  if (originals.empty()) {
    std::fprintf(stderr, "no labelled faces under %s\n", options.data.c_str());
    return 1;
  }
  std::printf("faces: %zu labelled photos (%.1f s)\n", originals.size(), Seconds(start));

  const BoxCheckReport box = CheckCascadeBoxes(originals, options.cascade, options.threads);
  std::printf("cascade boxes: %d of %d faces; converted box vs 68-point extent: IoU %.3f, centre offset "
              "(%.3f, %.3f) of the extent, size ratio %.3f x %.3f\n",
              box.boxed, box.faces, box.meanIoU, box.centreOffsetX, box.centreOffsetY, box.widthRatio,
              box.heightRatio);

  // Mirror pairs side by side: (2k, 2k + 1).
  std::vector<LabelledFace> faces;
  faces.reserve(2 * originals.size());
  for (auto& f : originals) {
    LabelledFace mirrored = Mirror(f);
    faces.push_back(std::move(f));
    faces.push_back(std::move(mirrored));
  }
  originals.clear();

  std::vector<cv::Mat> shapes;
  for (const auto& f : faces) shapes.push_back(f.landmarks);
  ShapeModelReport shapeReport;
  const ShapeModel model = BuildShapeModel(shapes, shapeReport);
  std::printf("shape model: %d modes (%.1f %% of variance); outer eye corners %.1f, jaw ends %.1f, nose tip "
              "depth %.1f, asymmetry %.2g; held-out fit residual %.4f of inter-ocular (%.1f s)\n",
              shapeReport.modes, 100 * shapeReport.varianceKept, shapeReport.outerEyeCorners, shapeReport.jawEnds,
              shapeReport.noseDepth, shapeReport.asymmetry, shapeReport.heldOutResidual, Seconds(start));

  std::vector<ShapeFit> fits(faces.size());
  ParallelFor(static_cast<int>(faces.size()), options.threads,
              [&](int f) { fits[f] = FitToLandmarks(model, faces[f].landmarks); });

  std::filesystem::create_directories(options.out);
  const std::string dir = options.out + "/";
  bool ok = WriteShapeModel(model, dir + "pdm_68_general.txt");

  const double scalings[] = {0.25, 0.354, 0.5};
  const int windows[] = {11, 9, 7};
  std::vector<std::string> svrFiles;
  for (int s = 0; s < 3; ++s) {
    PatchScaleReport report;
    const SvrPatchFile file = TrainSvrScale(faces, fits, model, scalings[s], windows[s], options.threads,
                                            options.seed, report);
    char name[64];
    std::snprintf(name, sizeof name, "svr_patches_%.3g_general.txt", scalings[s]);
    ok = WriteSvrPatchFile(file, dir + name) && ok;
    svrFiles.push_back(name);
    std::printf("patch experts at %.3g (window %d): %d samples per landmark; held-out peak within 1 px %.3f, mean "
                "peak offset %.2f px (%.1f s)\n",
                scalings[s], windows[s], report.trainingSamples, report.peakWithin1px, report.meanPeakOffset,
                Seconds(start));
  }

  ValidatorReport validatorReport;
  const LogisticValidatorView view = TrainValidator(faces, fits, model, 0.995, options.threads, options.seed,
                                                    validatorReport);
  ok = WriteLogisticValidator({view}, dir + "validator_general.dat") && ok;
  std::printf("validator: %d pixels, %d triangles, %d training vectors; held-out good fits accepted %.3f, "
              "perturbed fits accepted %.3f (shift %.3f, scale %.3f, roll %.3f, shape %.3f) (%.1f s)\n",
              validatorReport.numPixels, validatorReport.triangles, validatorReport.trainingSamples,
              validatorReport.heldOutTrueAccept, validatorReport.heldOutFalseAccept,
              validatorReport.falseAcceptByKind[0], validatorReport.falseAcceptByKind[1],
              validatorReport.falseAcceptByKind[2], validatorReport.falseAcceptByKind[3], Seconds(start));

  ok = WriteClnfFile(dir + "clnf_general.txt", "pdm_68_general.txt", svrFiles) && ok;
  ok = WriteMainFile(dir + "main_clnf_general.txt", "clnf_general.txt", "validator_general.dat") && ok;
  if (!ok) {
    std::fprintf(stderr, "could not write the model into %s\n", options.out.c_str());
    return 1;
  }
  std::printf("model written to %s (%.1f s)\n", options.out.c_str(), Seconds(start));
  return 0;
}
