/*
 * Measures how well the face box derived from an OpenCV cascade matches the labelled points. Faces
 * are spread over parallel chunks; each worker detects, converts the widest hit and stores its
 * measures in that face's own slot, so no lock is needed. One thread then averages the slots over
 * the faces that got a box.
 */
#include "tools/model_builder/BoxCheck.h"

#include <opencv2/objdetect.hpp>

#include "tools/model_builder/ParallelFor.h"

namespace model_builder {

BoxCheckReport CheckCascadeBoxes(const std::vector<LabelledFace>& faces,
                                 const std::string& cascadePath, int threads) {
  struct Result {
    bool boxed = false;
    double iou = 0, dx = 0, dy = 0, rw = 0, rh = 0;
  };
  std::vector<Result> results(faces.size());
  // Four chunks per thread even out the load. With 4 threads there are 16 chunks, and chunk 3
  // takes faces 3, 19, 35 and so on, so no face is handled twice.
  const int chunks = threads * 4;
  ParallelFor(chunks, threads, [&](int chunk) {
    // Each chunk loads its own classifier because detection changes its internal state. If loading
    // fails, the chunk's faces count as not boxed.
    cv::CascadeClassifier cascade;
    if (!cascade.load(cascadePath)) return;
    for (size_t f = chunk; f < faces.size(); f += chunks) {
      std::vector<cv::Rect> boxes;
      cascade.detectMultiScale(faces[f].grey, boxes, 1.2, 2, 0, cv::Size(50, 50));
      if (boxes.empty()) continue;
      // Equal widths keep the first box.
      cv::Rect widest = boxes.front();
      for (const auto& b : boxes)
        if (b.width > widest.width) widest = b;
      // The detector's fixed conversion from the cascade's box to the fit's box.
      const cv::Rect2d box(widest.x + 0.0578 * widest.width, widest.y + 0.2166 * widest.height,
                           0.8924 * widest.width, 0.8676 * widest.height);
      // Landmarks are one column with all x values first, then all y values.
      const cv::Mat& l = faces[f].landmarks;
      const int n = l.rows / 2;
      double x0, x1, y0, y1;
      cv::minMaxLoc(l.rowRange(0, n), &x0, &x1);
      cv::minMaxLoc(l.rowRange(n, 2 * n), &y0, &y1);
      const cv::Rect2d extent(x0, y0, x1 - x0, y1 - y0);
      Result& r = results[f];
      r.boxed = true;
      // Boxes that do not meet intersect in an empty rectangle, giving an IoU of 0.
      const double inter = (box & extent).area();
      r.iou = inter / (box.area() + extent.area() - inter);
      // Positive means the box lies to the right: 20 pixels on an extent 200 wide gives 0.1.
      r.dx = (box.x + box.width / 2 - (extent.x + extent.width / 2)) / extent.width;
      r.dy = (box.y + box.height / 2 - (extent.y + extent.height / 2)) / extent.height;
      r.rw = box.width / extent.width;
      r.rh = box.height / extent.height;
    }
  });
  BoxCheckReport report;
  report.faces = static_cast<int>(faces.size());
  for (const auto& r : results) {
    if (!r.boxed) continue;
    ++report.boxed;
    report.meanIoU += r.iou;
    report.centreOffsetX += r.dx;
    report.centreOffsetY += r.dy;
    report.widthRatio += r.rw;
    report.heightRatio += r.rh;
  }
  // Until here the fields hold sums. With no boxed face they stay 0 and the division is skipped.
  if (report.boxed) {
    report.meanIoU /= report.boxed;
    report.centreOffsetX /= report.boxed;
    report.centreOffsetY /= report.boxed;
    report.widthRatio /= report.boxed;
    report.heightRatio /= report.boxed;
  }
  return report;
}

}  // namespace model_builder
