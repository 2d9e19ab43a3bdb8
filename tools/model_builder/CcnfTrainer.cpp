/*
 * Trains the CCNF patch experts of one patch scale, and refines, converts or measures SVR experts
 * in the same terms. For one landmark and view, TrainCcnfScale fits a small network to single
 * patches, optionally refines it on whole windows, turns it into an expert and then picks the edge
 * weights. Training skips the held-out faces, and the edge weights and quality figures come from
 * those faces alone. Parallel tasks write to their own slots and seed their own generators, so the
 * order in which they run does not matter. RechooseCcnfBetas repeats the last stage on experts
 * that already exist.
 */
#include "tools/model_builder/CcnfTrainer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>

#include "tools/model_builder/ParallelFor.h"

namespace model_builder {
namespace ccnf {

constexpr int kPatch = 11;  // side of a neuron's template, reference pixels
constexpr int kReach = 9;   // largest training offset from the labelled point
// 11 + 2 * 9 = 29 pixels, so a patch moved by 9 in any direction starts at 0 or 18 and still ends
// inside the area.
constexpr int kAreaSide = kPatch + 2 * kReach;
constexpr int kNearSamples = 3;        // offsets of one pixel (of the eight) per area
constexpr int kFarSamples = 9;         // offsets of two pixels and more per area
// The value is also a marker: Train finds the centre samples by comparing the stored float weight
// with this constant. It must be exact in float and differ from the weight 1.0 of the other
// samples.
constexpr double kCentreWeight = 3.0;  // the centre sample counts this many times in the loss
constexpr int kMaxHeldOutMaps = 240;   // held-out maps per expert for the betas and the report

// Zero-mean, unit-norm copy of a patch: what the neurons' normalised correlation sees.
void AppendNormalised(const cv::Mat& patch, std::vector<float>& features) {
  // The patch must hold single-channel floats. Values are appended row by row, the order in which
  // ToExpert and RefineGroup lay the templates out again.
  double mean = 0;
  for (int r = 0; r < patch.rows; ++r)
    for (int c = 0; c < patch.cols; ++c) mean += patch.at<float>(r, c);
  mean /= patch.rows * patch.cols;
  double norm = 0;
  for (int r = 0; r < patch.rows; ++r)
    for (int c = 0; c < patch.cols; ++c)
      norm += (patch.at<float>(r, c) - mean) * (patch.at<float>(r, c) - mean);
  // A flat patch has norm 0; dividing by 1 instead gives all zeros, so a neuron's output for it
  // depends on its bias alone.
  norm = norm > 0 ? std::sqrt(norm) : 1.0;
  for (int r = 0; r < patch.rows; ++r)
    for (int c = 0; c < patch.cols; ++c)
      features.push_back(static_cast<float>((patch.at<float>(r, c) - mean) / norm));
}

cv::Matx22f Jittered(const cv::Matx22f& b, double angle, double scale) {
  const float c = static_cast<float>(scale * std::cos(angle)),
              s = static_cast<float>(scale * std::sin(angle));
  // The jitter multiplies from the right, so it acts on reference coordinates before `b` takes
  // them to the image.
  return b * cv::Matx22f(c, -s, s, c);
}

// One row is one patch, and the three arrays run in step: features from r * 121 belong to
// targets[r] and weights[r].
struct Samples {
  std::vector<float> features;  // rows x kPatch^2
  std::vector<float> targets;
  std::vector<float> weights;
  int rows() const { return static_cast<int>(targets.size()); }
};

// Cuts 1 centre, 3 near and 9 far patches from an area, so a face gives 13 rows per area. Held-out
// faces and those outside the view give none, which can leave the result empty.
Samples Collect(const std::vector<LabelledFace>& faces, const std::vector<cv::Matx22f>& toImage,
                int landmark, const std::vector<char>& inView, int areasPerFace, double targetWidth,
                std::mt19937& random) {
  // The landmark vector holds the n x values first and then the n y values, hence `landmark + n`
  // for y. The list of faces must not be empty.
  const int n = faces.front().landmarks.rows / 2;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Samples s;
  auto add = [&](const cv::Mat& area, int dx, int dy, double jx, double jy, double weight) {
    // With no offset the patch covers pixels 9 to 19 of the 29, centred on pixel 14 like the area
    // itself.
    AppendNormalised(area(cv::Rect(kReach + dx, kReach + dy, kPatch, kPatch)), s.features);
    // The labelled point lies at (-jx, -jy) from the area's centre.
    const double d2 = (dx + jx) * (dx + jx) + (dy + jy) * (dy + jy);
    // The target is 1 on the labelled point and falls with distance. With a target width of 1, a
    // patch one pixel off gets exp(-0.5) = 0.61 and one half a pixel off gets 0.88.
    s.targets.push_back(static_cast<float>(std::exp(-0.5 * d2 / (targetWidth * targetWidth))));
    s.weights.push_back(static_cast<float>(weight));
  };
  static const std::array<cv::Point, 8> ring = {
      cv::Point(-1, -1), cv::Point(0, -1), cv::Point(1, -1), cv::Point(-1, 0),
      cv::Point(1, 0),   cv::Point(-1, 1), cv::Point(0, 1),  cv::Point(1, 1)};
  for (size_t f = 0; f < faces.size(); ++f) {
    if (HeldOut(f) || !inView[f]) continue;
    const double x = faces[f].landmarks.at<double>(landmark),
                 y = faces[f].landmarks.at<double>(landmark + n);
    // The jitter turns the frame by up to 0.085 radians, nearly 5 degrees, either way and scales
    // it by 0.95 to 1.05. It is drawn anew for each area, so repeated areas of one face differ.
    for (int a = 0; a < areasPerFace; ++a) {
      // Small rotation and scale jitter stands in for the imperfect frame of a real fit.
      const cv::Matx22f b =
          Jittered(toImage[f], (unit(random) - 0.5) * 0.17, 0.95 + 0.1 * unit(random));
      // Up to half a reference pixel either way. The area is sampled around the shifted point, so
      // the targets also take values between those of whole-pixel distances.
      const double jx = unit(random) - 0.5, jy = unit(random) - 0.5;
      const cv::Mat area = SampleArea(faces[f].grey, b, x + b(0, 0) * jx + b(0, 1) * jy,
                                      y + b(1, 0) * jx + b(1, 1) * jy, kAreaSide, kAreaSide);
      add(area, 0, 0, jx, jy, kCentreWeight);
      for (int k = 0; k < kNearSamples; ++k) {
        // The remainder keeps the index inside the ring even if the product should round up to 8.
        const cv::Point o = ring[static_cast<size_t>(unit(random) * 8) % 8];
        add(area, o.x, o.y, jx, jy, 1.0);
      }
      for (int k = 0; k < kFarSamples; ++k) {
        int dx = 0, dy = 0;
        // Redraws while the offset lies within one pixel of the centre, which the centre and ring
        // samples cover. Of the 19 * 19 = 361 offsets, 352 can come through.
        do {
          dx = static_cast<int>(std::floor(unit(random) * (2 * kReach + 1))) - kReach;
          dy = static_cast<int>(std::floor(unit(random) * (2 * kReach + 1))) - kReach;
        } while (std::max(std::abs(dx), std::abs(dy)) < 2);
        add(area, dx, dy, jx, jy, 1.0);
      }
    }
  }
  return s;
}

// y = sum_k a_k logistic(u_k . f + c_k), a_k = exp(rho_k) > 0, fitted to the target map by
// weighted least squares with Adam. The outputs map onto neurons exactly: the neurons' normalised
// correlation times |u_k - mean u_k| is u_k . f for a zero-mean unit-norm f.
struct Network {
  // The flat layout is what the optimisers rely on: templates first, then the biases, then the log
  // amplitudes, with the gradient vector in the same order.
  int k = 0;
  std::vector<double> u;    // k x kPatch^2
  std::vector<double> c;    // k
  std::vector<double> rho;  // k
};

// Fits the network on single patches. With no rows the batch loop never runs and the initial
// network comes back, so a view without faces still yields an expert.
Network Train(const Samples& s, const CcnfSettings& settings, std::mt19937& random) {
  constexpr int dims = kPatch * kPatch;
  const int rows = s.rows();
  Network net;
  net.k = std::max(1, settings.neurons);
  const int k = net.k;
  net.u.assign(static_cast<size_t>(k) * dims, 0.0);
  // A bias of -2 gives logistic(-2) = 0.12 for a patch unrelated to the template, so the map
  // starts low away from the point.
  net.c.assign(k, -2.0);
  // The amplitudes start at 1/k and sum to 1, so the first outputs stay below 1, the peak of the
  // targets.
  net.rho.assign(k, std::log(1.0 / k));
  // Start each neuron at the mean centre patch of a random half of the faces, slightly disturbed:
  // a template that already rises at the point, different per neuron.
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int j = 0; j < k; ++j) {
    std::vector<double> mean(dims, 0.0);
    int count = 0;
    // Neuron 0 averages all the centre samples; for the others each centre sample is kept with a
    // chance of one half.
    for (int r = 0; r < rows; ++r) {
      if (s.weights[r] != kCentreWeight) continue;
      if (j > 0 && unit(random) < 0.5) continue;
      for (int d = 0; d < dims; ++d) mean[d] += s.features[static_cast<size_t>(r) * dims + d];
      ++count;
    }
    double norm = 0;
    for (int d = 0; d < dims; ++d) {
      // The noise keeps the later neurons apart even when their averages agree. The guard on
      // `count` covers a draw that kept no sample, where the mean is zero and only the noise is
      // left.
      mean[d] = mean[d] / std::max(1, count) + (j > 0 ? 0.02 * noise(random) : 0.0);
      norm += mean[d] * mean[d];
    }
    norm = norm > 0 ? std::sqrt(norm) : 1.0;
    // The features have unit length, so a template of length 6 gives z = 6 * correlation - 2. A
    // perfect match gives z = 4 and an output of 0.98 before the amplitude.
    for (int d = 0; d < dims; ++d) net.u[static_cast<size_t>(j) * dims + d] = 6.0 * mean[d] / norm;
  }

  // Adam over (u, c, rho).
  const size_t params = static_cast<size_t>(k) * dims + 2 * k;
  std::vector<double> m(params, 0.0), v(params, 0.0), g(params, 0.0);
  const double rate = 0.01, beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
  int step = 0;
  std::vector<int> order(rows);
  std::iota(order.begin(), order.end(), 0);
  constexpr int batch = 256;
  std::vector<double> h(k), a(k);
  for (int epoch = 0; epoch < settings.epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), random);
    for (int start = 0; start < rows; start += batch) {
      const int end = std::min(rows, start + batch);
      std::fill(g.begin(), g.end(), 0.0);
      // Dividing by the batch's total weight makes the loss a weighted mean, so a short last batch
      // gives gradients on the same scale as a full one.
      double weightSum = 0;
      for (int i = start; i < end; ++i) weightSum += s.weights[order[i]];
      // The log amplitudes change only after the batch, so their exponentials are computed once
      // here.
      for (int j = 0; j < k; ++j) a[j] = std::exp(net.rho[j]);
      for (int i = start; i < end; ++i) {
        const int r = order[i];
        const float* f = &s.features[static_cast<size_t>(r) * dims];
        double y = 0;
        for (int j = 0; j < k; ++j) {
          const double* uj = &net.u[static_cast<size_t>(j) * dims];
          double z = net.c[j];
          for (int d = 0; d < dims; ++d) z += uj[d] * f[d];
          h[j] = 1.0 / (1.0 + std::exp(-z));
          y += a[j] * h[j];
        }
        // The derivative of w * (y - t)^2 / weightSum with respect to y; the lines below carry it
        // on through the amplitude and the logistic.
        const double dy = 2.0 * s.weights[r] * (y - s.targets[r]) / weightSum;
        for (int j = 0; j < k; ++j) {
          const double dz = dy * a[j] * h[j] * (1.0 - h[j]);
          double* gj = &g[static_cast<size_t>(j) * dims];
          for (int d = 0; d < dims; ++d) gj[d] += dz * f[d];
          g[static_cast<size_t>(k) * dims + j] += dz;
          // The parameter is rho, not a, and da/drho = a, hence the extra factor. Working on the
          // logarithm keeps the amplitudes positive whatever step is taken.
          g[static_cast<size_t>(k) * dims + k + j] += dy * h[j] * a[j];
        }
      }
      // The penalty covers the templates alone; biases and amplitudes are left free. It is added
      // once per batch, outside the weighted mean.
      for (size_t p = 0; p < static_cast<size_t>(k) * dims; ++p)
        g[p] += 2.0 * settings.l2 * net.u[p];
      // The count must rise before the corrections are computed, because at step 0 both would be
      // zero and the update would divide by them.
      ++step;
      const double c1 = 1.0 - std::pow(beta1, step), c2 = 1.0 - std::pow(beta2, step);
      for (size_t p = 0; p < params; ++p) {
        m[p] = beta1 * m[p] + (1 - beta1) * g[p];
        v[p] = beta2 * v[p] + (1 - beta2) * g[p] * g[p];
        // At step 1 the corrected moments are g and g squared, so a parameter first moves by about
        // the rate, 0.01, whatever the size of its gradient.
        const double delta = rate * (m[p] / c1) / (std::sqrt(v[p] / c2) + eps);
        // The position in the flat vector decides which array is updated, and must follow the
        // order in which the gradients were written above.
        if (p < static_cast<size_t>(k) * dims)
          net.u[p] -= delta;
        else if (p < static_cast<size_t>(k) * dims + k)
          net.c[p - static_cast<size_t>(k) * dims] -= delta;
        else
          net.rho[p - static_cast<size_t>(k) * dims - k] -= delta;
      }
    }
  }
  return net;
}

// Whole training windows: the area around a jittered labelled point and the target
// distribution over the window's positions (a Gaussian about the point, summing to 1).
struct Windows {
  // Areas and targets are paired by index, and all share this window side.
  int ws = 0;
  std::vector<cv::Mat> areas;    // (ws + kPatch - 1)^2 floats each
  std::vector<cv::Mat> targets;  // ws x ws doubles each
};

Windows CollectWindows(const std::vector<LabelledFace>& faces,
                       const std::vector<cv::Matx22f>& toImage, int landmark,
                       const std::vector<char>& inView, int areasPerFace, int ws,
                       double targetWidth, std::mt19937& random) {
  const int n = faces.front().landmarks.rows / 2;
  // The window side is taken as odd: 11 gives a centre at 5 with as many positions on either side.
  const int half = (ws - 1) / 2;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Windows w;
  w.ws = ws;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (HeldOut(f) || !inView[f]) continue;
    const double x = faces[f].landmarks.at<double>(landmark),
                 y = faces[f].landmarks.at<double>(landmark + n);
    for (int a = 0; a < areasPerFace; ++a) {
      const cv::Matx22f b =
          Jittered(toImage[f], (unit(random) - 0.5) * 0.17, 0.95 + 0.1 * unit(random));
      // The window's centre lies up to 1.5 reference px from the point, so that the experts
      // learn to point back to it from off-centre starts as well.
      const double jx = (unit(random) - 0.5) * 3.0, jy = (unit(random) - 0.5) * 3.0;
      // A side of ws + 10 leaves exactly ws patch positions along each axis: 21 pixels for a
      // window of 11.
      w.areas.push_back(SampleArea(faces[f].grey, b, x + b(0, 0) * jx + b(0, 1) * jy,
                                   y + b(1, 0) * jx + b(1, 1) * jy, ws + kPatch - 1,
                                   ws + kPatch - 1));
      cv::Mat t(ws, ws, CV_64F);
      double sum = 0;
      for (int r = 0; r < ws; ++r)
        for (int c = 0; c < ws; ++c) {
          // The point lies at (-jx, -jy) from the centre, so the offsets are added. In a window of
          // 11 with jx = 1 the peak is in column 4, since 4 - 5 + 1 = 0.
          const double dx = c - half + jx, dy = r - half + jy;
          t.at<double>(r, c) = std::exp(-0.5 * (dx * dx + dy * dy) / (targetWidth * targetWidth));
          sum += t.at<double>(r, c);
        }
      // The targets must sum to 1, because the gradient in TrainOnWindows takes 1 / total as the
      // derivative of the log of the sum.
      w.targets.push_back(t / sum);
    }
  }
  return w;
}

// The neurons fitted so that the summed map, read as a distribution over the window, gives the
// labelled point the most mass: -sum_j t_j log(y_j / sum y), the likelihood the mean shift
// climbs. A floor anywhere in the window costs as much as missing the point.
void TrainOnWindows(Network& net, const Windows& w, const CcnfSettings& settings,
                    std::mt19937& random) {
  constexpr int dims = kPatch * kPatch;
  const int k = net.k, ws = w.ws, positions = ws * ws;
  const int count = static_cast<int>(w.areas.size());
  const size_t params = static_cast<size_t>(k) * dims + 2 * k;
  // The moments start afresh here, so nothing of the optimiser's state carries over from Train;
  // only the network does.
  std::vector<double> m(params, 0.0), v(params, 0.0), g(params, 0.0);
  const double rate = 0.01, beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
  int step = 0;
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  constexpr int batch = 16;
  std::vector<float> features(static_cast<size_t>(positions) * dims);
  std::vector<double> h(static_cast<size_t>(positions) * k), y(positions), a(k);
  for (int epoch = 0; epoch < settings.epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), random);
    for (int start = 0; start < count; start += batch) {
      const int end = std::min(count, start + batch);
      std::fill(g.begin(), g.end(), 0.0);
      for (int j = 0; j < k; ++j) a[j] = std::exp(net.rho[j]);
      for (int i = start; i < end; ++i) {
        const cv::Mat& area = w.areas[order[i]];
        const cv::Mat& t = w.targets[order[i]];
        // Clearing keeps the memory for the next window, and the loops below refill it to exactly
        // positions * dims values.
        features.clear();
        // Positions are visited row by row, so p = r * ws + c. The target lookup by p / ws and p %
        // ws depends on this order.
        for (int r = 0; r < ws; ++r)
          for (int c = 0; c < ws; ++c)
            AppendNormalised(area(cv::Rect(c, r, kPatch, kPatch)), features);
        double total = 0;
        for (int p = 0; p < positions; ++p) {
          const float* f = &features[static_cast<size_t>(p) * dims];
          double out = 0;
          for (int j = 0; j < k; ++j) {
            const double* uj = &net.u[static_cast<size_t>(j) * dims];
            double z = net.c[j];
            for (int d = 0; d < dims; ++d) z += uj[d] * f[d];
            const double hj = 1.0 / (1.0 + std::exp(-z));
            h[static_cast<size_t>(p) * k + j] = hj;
            out += a[j] * hj;
          }
          y[p] = out;
          total += out;
        }
        for (int p = 0; p < positions; ++p) {
          // The term is zero when y[p] / total equals the target share. Scaling all outputs by one
          // factor leaves the loss unchanged, so this stage shapes the map but does not fix its
          // height. y[p] is a sum of positive terms, which the division needs.
          const double dy = (-t.at<double>(p / ws, p % ws) / y[p] + 1.0 / total) / (end - start);
          const float* f = &features[static_cast<size_t>(p) * dims];
          for (int j = 0; j < k; ++j) {
            const double hj = h[static_cast<size_t>(p) * k + j];
            const double dz = dy * a[j] * hj * (1.0 - hj);
            double* gj = &g[static_cast<size_t>(j) * dims];
            for (int d = 0; d < dims; ++d) gj[d] += dz * f[d];
            g[static_cast<size_t>(k) * dims + j] += dz;
            g[static_cast<size_t>(k) * dims + k + j] += dy * hj * a[j];
          }
        }
      }
      // As in Train, the penalty leaves biases and amplitudes out.
      for (size_t p = 0; p < static_cast<size_t>(k) * dims; ++p)
        g[p] += 2.0 * settings.l2 * net.u[p];
      ++step;
      const double c1 = 1.0 - std::pow(beta1, step), c2 = 1.0 - std::pow(beta2, step);
      for (size_t p = 0; p < params; ++p) {
        m[p] = beta1 * m[p] + (1 - beta1) * g[p];
        v[p] = beta2 * v[p] + (1 - beta2) * g[p] * g[p];
        const double delta = rate * (m[p] / c1) / (std::sqrt(v[p] / c2) + eps);
        if (p < static_cast<size_t>(k) * dims)
          net.u[p] -= delta;
        else if (p < static_cast<size_t>(k) * dims + k)
          net.c[p - static_cast<size_t>(k) * dims] -= delta;
        else
          net.rho[p - static_cast<size_t>(k) * dims - k] -= delta;
      }
    }
  }
}

// Rewrites the network in the form the detector evaluates, with no approximation beyond the
// rounding of the templates to float.
LandmarkDetector::CCNFPatchExpert ToExpert(const Network& net) {
  constexpr int dims = kPatch * kPatch;
  LandmarkDetector::CCNFPatchExpert expert;
  expert.width = kPatch;
  expert.height = kPatch;
  for (int j = 0; j < net.k; ++j) {
    LandmarkDetector::CCNFNeuron neuron;
    neuron.neuronType = 0;
    neuron.weights.create(kPatch, kPatch, CV_32F);
    double mean = 0;
    // The template is stored with its mean still in it, but its length is taken without the mean,
    // because normalised correlation ignores a constant offset.
    for (int d = 0; d < dims; ++d) mean += net.u[static_cast<size_t>(j) * dims + d] / dims;
    double norm = 0;
    for (int d = 0; d < dims; ++d) {
      const double w = net.u[static_cast<size_t>(j) * dims + d];
      neuron.weights.at<float>(d / kPatch, d % kPatch) = static_cast<float>(w);
      norm += (w - mean) * (w - mean);
    }
    neuron.normWeights = std::sqrt(norm);
    neuron.bias = net.c[j];
    // A neuron's output carries a factor of 2 alpha, so half the amplitude restores a_k: an
    // amplitude of 1 becomes alpha = 0.5.
    neuron.alpha = 0.5 * std::exp(net.rho[j]);
    expert.neurons.push_back(std::move(neuron));
  }
  // Neutral values until ChooseBetas replaces them from the held-out maps.
  expert.betas = {0.0, 0.0};
  expert.confidence = 1.0;
  return expert;
}

// Sum of the neurons' outputs over an area: the map the sigma matrix mixes.
cv::Mat NeuronSum(LandmarkDetector::CCNFPatchExpert& expert, const cv::Mat& area) {
  // One value per position where the whole patch fits: an area of 21 and a patch of 11 give an 11
  // x 11 map.
  cv::Mat sum = cv::Mat::zeros(area.rows - expert.height + 1, area.cols - expert.width + 1, CV_32F);
  cv::Mat spectrum, integral, squared, single;
  for (auto& neuron : expert.neurons) {
    // So small an alpha could add no more than 0.0002 at any position, so the correlation is
    // skipped.
    if (neuron.alpha <= 1e-4) continue;
    if (!neuron.ComputeResponse(area, spectrum, integral, squared, single)) continue;
    sum += single;
  }
  return sum;
}

// The expert's response to a neuron sum with the given betas, as the detector forms it.
cv::Mat Mixed(const cv::Mat& sum, const cv::Mat& sigma) {
  // The clone makes the data continuous, as the reshape needs. The column runs row by row,
  // matching the index y * ws + x used in CcnfSigmaComponents.
  const cv::Mat column = sum.clone().reshape(1, sum.rows * sum.cols);
  const cv::Mat product = sigma * column;
  cv::Mat out = product.reshape(1, sum.rows).clone();
  double minimum = 0;
  cv::minMaxLoc(out, &minimum);
  // The map serves as weights in the mean shift, where a negative weight could push the mean out
  // of the window. Maps without negative values are not shifted.
  if (minimum < 0) out -= minimum;
  return out;
}

// Inverts 2 * (sumAlpha * I + b0 * similarity + b1 * sparsity). With both weights zero the result
// is I / (2 * sumAlpha), which only rescales the map; at sumAlpha = 0.5 it is the identity.
cv::Mat Sigma(double sumAlpha, const std::vector<cv::Mat>& components, double b0, double b1) {
  const int side = components[0].rows;
  cv::Mat inv = cv::Mat::eye(side, side, CV_32F) * static_cast<float>(sumAlpha) +
                static_cast<float>(b0) * components[0] + static_cast<float>(b1) * components[1];
  inv *= 2;
  cv::Mat sigma;
  // The inversion reports 0 when the matrix is not positive definite, as when all alphas are zero.
  // The empty result tells ChooseBetas to pass over this pair.
  if (cv::invert(inv, sigma, cv::DECOMP_CHOLESKY) == 0) return {};
  return sigma;
}

// Neuron sums of the held-out faces of a view around the labelled point (at most
// kMaxHeldOutMaps): the maps the betas are chosen on.
std::vector<cv::Mat> HeldOutSums(LandmarkDetector::CCNFPatchExpert& expert,
                                 const std::vector<LabelledFace>& faces,
                                 const std::vector<cv::Matx22f>& toImage, int landmark,
                                 const std::vector<char>& inView, int window) {
  // No jitter is applied here: the area is centred on the labelled point, so the true position is
  // the middle of the map, as MeanShiftQuality assumes. The sums do not depend on the betas, so
  // one set serves all the pairs tried.
  const int n = faces.empty() ? 0 : faces[0].landmarks.rows / 2;
  std::vector<cv::Mat> sums;
  for (size_t f = 0; f < faces.size() && static_cast<int>(sums.size()) < kMaxHeldOutMaps; ++f) {
    if (!HeldOut(f) || !inView[f]) continue;
    const double x = faces[f].landmarks.at<double>(landmark),
                 y = faces[f].landmarks.at<double>(landmark + n);
    const cv::Mat area =
        SampleArea(faces[f].grey, toImage[f], x, y, window + kPatch - 1, window + kPatch - 1);
    sums.push_back(NeuronSum(expert, area));
  }
  return sums;
}

// The edge weights that bring held-out points nearest the truth in one step of the fit's mean
// shift from every window position (capture), plus `driftWeight` times how far a step started
// on the truth moves it (hold). Sets the expert's betas and confidence; `relative` gets the
// betas over the neurons' summed output scale.
ShiftQuality ChooseBetas(LandmarkDetector::CCNFPatchExpert& expert,
                         const std::vector<cv::Mat>& sums, const std::vector<cv::Mat>& components,
                         double sigma, const CcnfSettings& settings,
                         std::array<double, 2>& relative) {
  // Edge weights relative to the sum of the neurons' output scales.
  static constexpr std::array<double, 5> kSimilarityGrid = {0.0, 0.05, 0.2, 0.5, 1.5};
  static constexpr std::array<double, 5> kSparsityGrid = {0.0, 0.001, 0.003, 0.01, 0.03};
  double sumAlpha = 0;
  for (const auto& neuron : expert.neurons) sumAlpha += neuron.alpha;
  std::array<double, 2> best = {0.0, 0.0};
  ShiftQuality bestQuality;
  double bestCost = 1e9;
  relative = {0.0, 0.0};
  for (double b0 : kSimilarityGrid)
    for (double b1 : kSparsityGrid) {
      // With fitting switched off, only the pair (0, 0) is measured, which still gives the expert
      // a confidence and a quality.
      if (!settings.fitBetas && (b0 != 0 || b1 != 0)) continue;
      // Multiplying by sumAlpha makes the whole matrix proportional to it, so a grid value smooths
      // a map equally whether the neurons' amplitudes are large or small.
      const cv::Mat s = Sigma(sumAlpha, components, b0 * sumAlpha, b1 * sumAlpha);
      if (s.empty()) continue;
      std::vector<cv::Mat> maps;
      maps.reserve(sums.size());
      for (const cv::Mat& sum : sums) maps.push_back(Mixed(sum, s));
      const ShiftQuality q = MeanShiftQuality(maps, sigma);
      const double cost = q.shifted + settings.driftWeight * q.drift;
      // The margin keeps the earlier pair on a near tie. The grids rise from zero, so more
      // smoothing has to earn its place.
      if (cost < bestCost - 1e-6) {
        bestCost = cost;
        bestQuality = q;
        best = {b0 * sumAlpha, b1 * sumAlpha};
        relative = {b0, b1};
      }
    }
  // The expert gets absolute weights, while `relative` keeps the ratios for the report. The
  // confidence that follows is the share of the distance removed: from 4 px to 1 px gives 0.75,
  // and a step that leads away from the point gives the floor of 0.01.
  expert.betas = {best[0], best[1]};
  // How much nearer one step brings a held-out point: the landmark's reliability.
  expert.confidence =
      bestQuality.start > 0 ? std::max(0.01, 1.0 - bestQuality.shifted / bestQuality.start) : 1.0;
  return bestQuality;
}

// An SVR group's experts (intensity, and gradient when present) refined together on whole
// windows: the product of their logistics read as a distribution over the window, as for the
// CCNF neurons. Each expert is logistic(u . f + c) with f its channel's zero-mean unit-norm
// patch; u and c map back onto the expert's template, scaling and bias exactly.
void RefineGroup(LandmarkDetector::SVRPatchExpertGroup& group, const Windows& w, int epochs,
                 double l2, std::mt19937& random) {
  const int experts = static_cast<int>(group.experts.size());
  // An empty or non-square group is left unchanged. CollectWindows cuts its areas for patches of
  // side kPatch, so the group's side must be 11 for window positions and targets to line up.
  if (experts == 0 || group.width != group.height) return;
  const int side = group.width, dims = side * side, ws = w.ws, positions = ws * ws;
  std::vector<double> u(static_cast<size_t>(experts) * dims), c(experts);
  for (int e = 0; e < experts; ++e) {
    const cv::Mat& weights = group.experts[e].weights;
    // Removes the template's mean and gives it the length `scaling`, so that u . f equals scaling
    // times the normalised correlation and the refinement starts from the expert's present
    // response.
    const double mean = cv::mean(weights)[0];
    double norm = 0;
    for (int d = 0; d < dims; ++d)
      norm += std::pow(weights.at<float>(d / side, d % side) - mean, 2);
    norm = norm > 0 ? std::sqrt(norm) : 1.0;
    for (int d = 0; d < dims; ++d)
      u[static_cast<size_t>(e) * dims + d] =
          (weights.at<float>(d / side, d % side) - mean) * group.experts[e].scaling / norm;
    c[e] = group.experts[e].bias;
  }
  const int count = static_cast<int>(w.areas.size());
  // Each area's channels, prepared once: the features of every window position per expert.
  std::vector<std::vector<float>> features(count);
  // Features are kept for all windows at once, which saves work in every epoch but costs memory:
  // two experts on a window of 11 need 2 * 121 * 121 = 29282 floats per area when the patch side
  // is 11.
  for (int i = 0; i < count; ++i) {
    cv::Mat gradient;
    LandmarkDetector::PatchGradient(w.areas[i], gradient);
    features[i].reserve(static_cast<size_t>(experts) * positions * dims);
    for (int e = 0; e < experts; ++e) {
      // Type 1 reads the gradient and any other type the intensities. The gradient is taken over
      // the whole area once, so neighbouring patches share it.
      const cv::Mat& channel = group.experts[e].type == 1 ? gradient : w.areas[i];
      for (int r = 0; r < ws; ++r)
        for (int col = 0; col < ws; ++col)
          AppendNormalised(channel(cv::Rect(col, r, side, side)), features[i]);
    }
  }
  const size_t params = static_cast<size_t>(experts) * dims + experts;
  std::vector<double> m(params, 0.0), v(params, 0.0), g(params, 0.0);
  // A lower rate than for the CCNF neurons: the first step changes a parameter by about 0.003,
  // which keeps close to the trained expert at the start.
  const double rate = 0.003, beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
  int step = 0;
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  constexpr int batch = 16;
  std::vector<double> h(static_cast<size_t>(positions) * experts), y(positions);
  for (int epoch = 0; epoch < epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), random);
    for (int start = 0; start < count; start += batch) {
      const int end = std::min(count, start + batch);
      std::fill(g.begin(), g.end(), 0.0);
      for (int i = start; i < end; ++i) {
        const std::vector<float>& f = features[order[i]];
        const cv::Mat& t = w.targets[order[i]];
        double total = 0;
        for (int p = 0; p < positions; ++p) {
          // The group's response is a product, so a position scores high only where every expert
          // agrees: 0.9 and 0.1 give 0.09.
          double out = 1.0;
          for (int e = 0; e < experts; ++e) {
            const float* fp = &f[(static_cast<size_t>(e) * positions + p) * dims];
            const double* ue = &u[static_cast<size_t>(e) * dims];
            double z = c[e];
            for (int d = 0; d < dims; ++d) z += ue[d] * fp[d];
            const double he = 1.0 / (1.0 + std::exp(-z));
            h[static_cast<size_t>(p) * experts + e] = he;
            out *= he;
          }
          y[p] = out;
          total += out;
        }
        // If all products underflow to zero the window has no distribution to compare, and 1 /
        // total would be infinite. The negated test also catches a NaN.
        if (!(total > 0)) continue;
        for (int p = 0; p < positions; ++p) {
          // d/dz_e of -t log(y / total) for y a product of logistics.
          const double dy = (-t.at<double>(p / ws, p % ws) / std::max(y[p], 1e-300) + 1.0 / total) /
                            (end - start);
          for (int e = 0; e < experts; ++e) {
            const double he = h[static_cast<size_t>(p) * experts + e];
            // The derivative of the product by one expert's z is y * (1 - h). With outputs 0.5 and
            // 0.8, y = 0.4 and the factor for the first expert is 0.2.
            const double dz = dy * y[p] * (1.0 - he);
            const float* fp = &f[(static_cast<size_t>(e) * positions + p) * dims];
            double* ge = &g[static_cast<size_t>(e) * dims];
            for (int d = 0; d < dims; ++d) ge[d] += dz * fp[d];
            g[static_cast<size_t>(experts) * dims + e] += dz;
          }
        }
      }
      for (size_t p = 0; p < static_cast<size_t>(experts) * dims; ++p) g[p] += 2.0 * l2 * u[p];
      ++step;
      const double c1 = 1.0 - std::pow(beta1, step), c2 = 1.0 - std::pow(beta2, step);
      for (size_t p = 0; p < params; ++p) {
        m[p] = beta1 * m[p] + (1 - beta1) * g[p];
        v[p] = beta2 * v[p] + (1 - beta2) * g[p] * g[p];
        const double delta = rate * (m[p] / c1) / (std::sqrt(v[p] / c2) + eps);
        if (p < static_cast<size_t>(experts) * dims)
          u[p] -= delta;
        else
          c[p - static_cast<size_t>(experts) * dims] -= delta;
      }
    }
  }
  // Undoes the conversion at the top: the length without the mean becomes the scaling, so the
  // stored expert again computes logistic(u . f + c).
  for (int e = 0; e < experts; ++e) {
    auto& expert = group.experts[e];
    double mean = 0, norm = 0;
    for (int d = 0; d < dims; ++d) mean += u[static_cast<size_t>(e) * dims + d] / dims;
    for (int d = 0; d < dims; ++d) {
      const double value = u[static_cast<size_t>(e) * dims + d];
      expert.weights.at<float>(d / side, d % side) = static_cast<float>(value);
      norm += (value - mean) * (value - mean);
    }
    expert.scaling = std::sqrt(norm);
    expert.bias = c[e];
    // The spectra belong to the old weights and must go, or they would stand beside a template
    // they no longer match.
    expert.weightSpectra.clear();
  }
}

}  // namespace ccnf

// Builds the two quadratic forms over the ws * ws positions of a window. A window of 11 gives
// matrices of 121 x 121, so their size grows with the fourth power of the side.
std::vector<cv::Mat> CcnfSigmaComponents(int ws) {
  const int side = ws * ws;
  cv::Mat similarity = cv::Mat::zeros(side, side, CV_32F),
          sparsity = cv::Mat::zeros(side, side, CV_32F);
  // For a window of 11 the limit is 2.75: an offset of (2, 2), 2.83 away, counts as far and (2,
  // 1), 2.24 away, does not.
  const double far = ws / 4.0;
  for (int a = 0; a < side; ++a)
    for (int b = a + 1; b < side; ++b) {
      const int ax = a % ws, ay = a / ws, bx = b % ws, by = b / ws;
      const int dx = std::abs(ax - bx), dy = std::abs(ay - by);
      // Adds (y_a - y_b)^2 for side-by-side positions, which penalises differences between
      // neighbours. A corner ends with 2 on the diagonal and an inner position with 4.
      if (dx + dy == 1) {
        similarity.at<float>(a, a) += 1;
        similarity.at<float>(b, b) += 1;
        similarity.at<float>(a, b) -= 1;
        similarity.at<float>(b, a) -= 1;
      }
      // Adds (y_a + y_b)^2 for distant positions, which makes two high responses far apart costly
      // and so favours a single peak.
      if (std::hypot(dx, dy) > far) {
        sparsity.at<float>(a, a) += 1;
        sparsity.at<float>(b, b) += 1;
        sparsity.at<float>(a, b) += 1;
        sparsity.at<float>(b, a) += 1;
      }
    }
  return {similarity, sparsity};
}

double MeanShiftSigma(double patchScaling) { return 1.5 + 0.25 * std::log2(4.0 * patchScaling); }

// Takes the truth to be the centre of square maps of one size, and measures how a single mean
// shift step moves towards it from every position of the window.
ShiftQuality MeanShiftQuality(const std::vector<cv::Mat>& maps, double sigma) {
  ShiftQuality q;
  // Without maps the default quality is returned, which also avoids the divisions by zero at the
  // end.
  if (maps.empty()) return q;
  const int ws = maps.front().rows;
  const double half = (ws - 1) / 2.0, a = -0.5 / (sigma * sigma);
  long starts = 0;
  for (const cv::Mat& map : maps) {
    cv::Point peak;
    cv::minMaxLoc(map, nullptr, nullptr, nullptr, &peak);
    // Counts maps whose highest value is on the centre or one of its four direct neighbours. The
    // small tolerance keeps a distance of exactly 1 inside.
    q.within1 += std::hypot(peak.x - half, peak.y - half) <= 1.0 + 1e-9;
    for (int sy = 0; sy < ws; ++sy)
      for (int sx = 0; sx < ws; ++sx) {
        // The new position is the mean of all positions, weighted by the map and by a Gaussian
        // about the start. The work grows with the fourth power of the side, and ChooseBetas
        // repeats it for each pair of weights.
        double total = 0, mx = 0, my = 0;
        for (int r = 0; r < ws; ++r)
          for (int c = 0; c < ws; ++c) {
            const double w =
                map.at<float>(r, c) * std::exp(a * ((r - sy) * (r - sy) + (c - sx) * (c - sx)));
            total += w;
            mx += w * c;
            my += w * r;
          }
        // Where all weights are zero there is no mean, so the step stays where it began.
        const double nx = total > 0 ? mx / total : sx, ny = total > 0 ? my / total : sy;
        q.start += std::hypot(sx - half, sy - half);
        q.shifted += std::hypot(nx - half, ny - half);
        // The start that lies on the truth, for an odd window. `drift` adds up lengths, while
        // driftX and driftY keep their signs, so random errors cancel in them and a steady bias
        // remains.
        if (sx == ws / 2 && sy == ws / 2) {
          q.drift += std::hypot(nx - half, ny - half);
          q.driftX += nx - half;
          q.driftY += ny - half;
        }
        ++starts;
      }
  }
  // Start and shifted distances are averaged over all starting positions, the other figures over
  // maps, because they are counted once per map.
  q.start /= static_cast<double>(starts);
  q.shifted /= static_cast<double>(starts);
  q.within1 /= static_cast<double>(maps.size());
  q.drift /= static_cast<double>(maps.size());
  q.driftX /= static_cast<double>(maps.size());
  q.driftY /= static_cast<double>(maps.size());
  return q;
}

namespace {

// The held-out probe's means over every `step`-th landmark of the first view.
void AddProbeMeans(CcnfScaleReport& report, const std::vector<ShiftQuality>& qualities,
                   const std::vector<std::array<double, 2>>& chosen, int step) {
  const int n = static_cast<int>(qualities.size());
  // Rounds up to the number of landmarks visited: 68 landmarks with step 5 give 14, from 0 to 65.
  // The shares added below then form a mean.
  const int measured = (n + step - 1) / step;
  for (int i = 0; i < n; i += step) {
    report.startDistance += qualities[i].start / measured;
    report.shiftedDistance += qualities[i].shifted / measured;
    report.peakWithin1px += qualities[i].within1 / measured;
    report.drift += qualities[i].drift / measured;
    report.meanBetaSimilarity += chosen[i][0] / measured;
    report.meanBetaSparsity += chosen[i][1] / measured;
  }
}

}  // namespace

// Trains one expert per landmark and view and returns the scale with the matrices its windows
// need. With a probe step above 1 only some landmarks of the first view are trained and the rest
// keep default experts, so such a result serves for its report.
CcnfScaleFile TrainCcnfScale(const std::vector<LabelledFace>& faces,
                             const std::vector<ShapeFit>& fits, const LandmarkDetector::PDM& pdm,
                             double patchScaling, int window, int threads, unsigned seed,
                             const CcnfSettings& settings,
                             const std::vector<double>& viewYawsDegrees, CcnfScaleReport& report) {
  const int n = pdm.NumberOfPoints();
  std::vector<cv::Matx22f> toImage(faces.size());
  // The frames are computed once, since every landmark and view reads the same ones.
  ParallelFor(static_cast<int>(faces.size()), threads, [&](int f) {
    toImage[f] = ReferenceToImage(pdm, fits[f], faces[f].landmarks, patchScaling);
  });
  PatchScaleReport membership;
  const std::vector<std::vector<char>> inView =
      ViewMembership(faces, fits, viewYawsDegrees, membership);
  report.facesPerView = membership.facesPerView;
  const int views = static_cast<int>(viewYawsDegrees.size());

  CcnfScaleFile out;
  out.windowSizes = {11, 9, 7, 5};
  for (int ws : out.windowSizes) out.sigmaComponents.push_back(CcnfSigmaComponents(ws));
  // When the window is not in the list the index equals the old size, which is exactly where the
  // push below puts it. A window of 13 lands at index 4.
  const size_t windowIndex =
      std::find(out.windowSizes.begin(), out.windowSizes.end(), window) - out.windowSizes.begin();
  if (windowIndex == out.windowSizes.size()) {
    out.windowSizes.push_back(window);
    out.sigmaComponents.push_back(CcnfSigmaComponents(window));
  }
  // The reference is taken after the last push, because a growing vector could move its elements
  // and leave it dangling.
  const std::vector<cv::Mat>& components = out.sigmaComponents[windowIndex];
  out.scale.patchScaling = patchScaling;
  for (double yaw : viewYawsDegrees) {
    // Views differ in yaw alone, stored in radians: 30 degrees becomes 0.5236.
    out.scale.viewCentres.push_back(cv::Vec3d(0, yaw * CV_PI / 180.0, 0));
    out.scale.visibilities.push_back(cv::Mat::ones(n, 1, CV_32S));
  }
  // The full grid exists before the tasks start, so they fill separate elements and nothing is
  // resized while they run.
  out.scale.experts.assign(views, std::vector<LandmarkDetector::CCNFPatchExpert>(n));
  const double sigma = MeanShiftSigma(patchScaling);
  std::vector<ShiftQuality> qualities(n);
  std::vector<std::array<double, 2>> chosen(n);
  std::vector<int> sampleCounts(n);
  const int step = std::max(1, settings.probeStep);
  const int tasks = step > 1 ? n : n * views;

  ParallelFor(tasks, threads, [&](int task) {
    // Tasks run through the landmarks of one view before the next: with 68 points, task 137 is
    // landmark 1 of view 2.
    const int landmark = task % n, view = task / n;
    if (landmark % step != 0) return;
    // The seed comes from the run's seed, the scale, the landmark and the view, never from the
    // thread. The unsigned arithmetic may wrap, which is well defined. Sampling and both training
    // stages draw from this one generator in turn, so an extra draw in one changes all that
    // follow.
    std::mt19937 random(seed * 7919u + static_cast<unsigned>(patchScaling * 1000) * 131u +
                        landmark * 2u + static_cast<unsigned>(view) * 7777777u + 99991u);
    const ccnf::Samples samples =
        ccnf::Collect(faces, toImage, landmark, inView[view], settings.areasPerFace,
                      settings.targetWidth, random);
    if (view == 0) sampleCounts[landmark] = samples.rows();
    ccnf::Network net = ccnf::Train(samples, settings, random);
    if (settings.windowEpochs > 0) {
      // One window per face is collected, with the same targets but wider jitter than the single
      // patches.
      const ccnf::Windows windows = ccnf::CollectWindows(faces, toImage, landmark, inView[view], 1,
                                                         window, settings.targetWidth, random);
      // TrainOnWindows reads the ordinary epoch count, so a copy of the settings carries the
      // window epochs in that field.
      CcnfSettings refine = settings;
      refine.epochs = settings.windowEpochs;
      ccnf::TrainOnWindows(net, windows, refine, random);
    }
    LandmarkDetector::CCNFPatchExpert expert = ccnf::ToExpert(net);
    // The sums must be taken after both training stages, because ChooseBetas judges the neurons
    // exactly as they will be stored.
    const std::vector<cv::Mat> sums =
        ccnf::HeldOutSums(expert, faces, toImage, landmark, inView[view], window);
    std::array<double, 2> relative = {0.0, 0.0};
    const ShiftQuality bestQuality =
        ccnf::ChooseBetas(expert, sums, components, sigma, settings, relative);
    // The report describes the first view alone; the other views still get their own betas and
    // confidence.
    if (view == 0) {
      qualities[landmark] = bestQuality;
      chosen[landmark] = relative;
    }
    out.scale.experts[view][landmark] = std::move(expert);
  });
  AddProbeMeans(report, qualities, chosen, step);
  // Landmark 0 passes the step test for any step, so its count is always filled in.
  report.trainingSamples = sampleCounts[0];
  return out;
}

// Leaves the neurons as they are and replaces betas and confidence in place, for example after a
// change of the settings or the window.
CcnfScaleReport RechooseCcnfBetas(ModelWriters::CcnfPatchScale& scale, FittedFaces data,
                                  const LandmarkDetector::PDM& pdm, int window, int threads,
                                  const CcnfSettings& settings) {
  const std::vector<LabelledFace>& faces = data.faces;
  const std::vector<ShapeFit>& fits = data.fits;
  const int n = pdm.NumberOfPoints();
  std::vector<cv::Matx22f> toImage(faces.size());
  ParallelFor(static_cast<int>(faces.size()), threads, [&](int f) {
    toImage[f] = ReferenceToImage(pdm, fits[f], faces[f].landmarks, scale.patchScaling);
  });
  std::vector<double> yaws;
  // ViewMembership takes degrees, while the scale stores its view centres in radians.
  for (const cv::Vec3d& centre : scale.viewCentres) yaws.push_back(centre[1] * 180.0 / CV_PI);
  PatchScaleReport membership;
  const std::vector<std::vector<char>> inView = ViewMembership(faces, fits, yaws, membership);
  const std::vector<cv::Mat> components = CcnfSigmaComponents(window);
  const double sigma = MeanShiftSigma(scale.patchScaling);
  const int views = static_cast<int>(scale.experts.size());
  std::vector<ShiftQuality> qualities(n);
  std::vector<std::array<double, 2>> chosen(n);
  ParallelFor(n * views, threads, [&](int task) {
    const int landmark = task % n, view = task / n;
    // Short lists and experts without neurons are skipped unchanged. Their default quality still
    // enters the report's means, which divide by the number of points.
    if (landmark >= static_cast<int>(scale.experts[view].size())) return;
    LandmarkDetector::CCNFPatchExpert& expert = scale.experts[view][landmark];
    if (expert.neurons.empty()) return;
    const std::vector<cv::Mat> sums =
        ccnf::HeldOutSums(expert, faces, toImage, landmark, inView[view], window);
    std::array<double, 2> relative = {0.0, 0.0};
    const ShiftQuality q = ccnf::ChooseBetas(expert, sums, components, sigma, settings, relative);
    if (view == 0) qualities[landmark] = q, chosen[landmark] = relative;
  });
  CcnfScaleReport report;
  AddProbeMeans(report, qualities, chosen, 1);
  return report;
}

// Carries the intensity experts of an SVR scale over as one-neuron CCNF experts without any
// training.
CcnfScaleFile CcnfFromSvrScale(const ModelWriters::SvrPatchScale& svr) {
  CcnfScaleFile out;
  out.windowSizes = {11, 9, 7, 5};
  out.sigmaComponents.reserve(out.windowSizes.size());
  for (int ws : out.windowSizes) out.sigmaComponents.push_back(CcnfSigmaComponents(ws));
  out.scale.patchScaling = svr.patchScaling;
  out.scale.viewCentres = svr.viewCentres;
  out.scale.visibilities = svr.visibilities;
  out.scale.experts.resize(svr.experts.size());
  for (size_t v = 0; v < svr.experts.size(); ++v)
    for (const LandmarkDetector::SVRPatchExpertGroup& group : svr.experts[v]) {
      LandmarkDetector::CCNFPatchExpert expert;
      expert.width = group.width;
      expert.height = group.height;
      for (const LandmarkDetector::SVRPatchExpert& e : group.experts) {
        // Gradient experts have no counterpart here and are dropped. A group left without neurons
        // is still pushed below, so the index goes on naming the landmark.
        if (e.type != 0) continue;
        // Both read the template's normalised correlation through a logistic; 2 alpha = 1
        // gives the expert's own scale.
        LandmarkDetector::CCNFNeuron neuron;
        neuron.neuronType = 0;
        neuron.weights = e.weights.clone();
        neuron.normWeights = e.scaling;
        neuron.bias = e.bias;
        neuron.alpha = 0.5;
        expert.neurons.push_back(std::move(neuron));
      }
      // With alpha 0.5 and no edge weights, Sigma is the identity, so mixing leaves the expert's
      // logistic response as it is.
      expert.betas = {0.0, 0.0};
      expert.confidence = group.Confidence();
      out.scale.experts[v].push_back(std::move(expert));
    }
  return out;
}

// Measures SVR experts of the first view with the figures used for the CCNF scale, so the two can
// be compared. The beta fields of the report are not touched.
CcnfScaleReport MeasureSvrScale(
    const std::vector<LabelledFace>& faces, const std::vector<ShapeFit>& fits,
    const LandmarkDetector::PDM& pdm,
    const std::vector<std::vector<LandmarkDetector::SVRPatchExpertGroup>>& experts,
    const std::vector<cv::Vec3d>& viewCentres, double patchScaling, int window, int threads,
    int step) {
  const int n = pdm.NumberOfPoints();
  step = std::max(1, step);
  CcnfScaleReport report;
  std::vector<ShiftQuality> qualities(n);
  const double sigma = MeanShiftSigma(patchScaling);
  std::vector<double> yaws;
  for (const auto& c : viewCentres) yaws.push_back(c[1] * 180.0 / CV_PI);
  PatchScaleReport membership;
  const std::vector<std::vector<char>> inView = ViewMembership(faces, fits, yaws, membership);
  ParallelFor(n, threads, [&](int landmark) {
    if (landmark % step != 0) return;
    // A copy per task, so that computing responses changes neither the caller's experts nor
    // anything another thread uses.
    LandmarkDetector::SVRPatchExpertGroup group = experts[0][landmark];
    std::vector<cv::Mat> maps;
    // The same cap, face order and centring as in HeldOutSums, so both kinds of expert are judged
    // on the same faces when given the same views.
    for (size_t f = 0; f < faces.size() && static_cast<int>(maps.size()) < ccnf::kMaxHeldOutMaps;
         ++f) {
      if (!HeldOut(f) || !inView[0][f]) continue;
      const cv::Matx22f b = ReferenceToImage(pdm, fits[f], faces[f].landmarks, patchScaling);
      const double x = faces[f].landmarks.at<double>(landmark),
                   y = faces[f].landmarks.at<double>(landmark + n);
      const cv::Mat area =
          SampleArea(faces[f].grey, b, x, y, window + group.height - 1, window + group.width - 1);
      cv::Mat response;
      group.ComputeResponse(area, response);
      maps.push_back(response);
    }
    qualities[landmark] = MeanShiftQuality(maps, sigma);
  });
  const int measured = (n + step - 1) / step;
  // Kept per landmark as index, x and y rather than averaged, because drifts in opposite
  // directions would cancel in a mean.
  for (int i = 0; i < n; i += step)
    report.signedDrift.push_back(
        {static_cast<double>(i), qualities[i].driftX, qualities[i].driftY});
  for (int i = 0; i < n; i += step) {
    report.startDistance += qualities[i].start / measured;
    report.shiftedDistance += qualities[i].shifted / measured;
    report.peakWithin1px += qualities[i].within1 / measured;
    report.drift += qualities[i].drift / measured;
  }
  return report;
}

// Refines the experts in place on whole windows. With a step above 1 only every step-th landmark
// of the first view changes, which leaves a mixture of refined and untouched groups.
void RefineSvrScale(ModelWriters::SvrPatchScale& scale, const std::vector<LabelledFace>& faces,
                    const std::vector<ShapeFit>& fits, const LandmarkDetector::PDM& pdm, int window,
                    int threads, unsigned seed, int epochs, double targetWidth, int step) {
  const int n = pdm.NumberOfPoints();
  step = std::max(1, step);
  std::vector<cv::Matx22f> toImage(faces.size());
  ParallelFor(static_cast<int>(faces.size()), threads, [&](int f) {
    toImage[f] = ReferenceToImage(pdm, fits[f], faces[f].landmarks, scale.patchScaling);
  });
  std::vector<double> yaws;
  for (const auto& centre : scale.viewCentres) yaws.push_back(centre[1] * 180.0 / CV_PI);
  PatchScaleReport membership;
  const std::vector<std::vector<char>> inView = ViewMembership(faces, fits, yaws, membership);
  const int views = static_cast<int>(scale.experts.size());
  const int tasks = step > 1 ? n : n * views;
  ParallelFor(tasks, threads, [&](int task) {
    const int landmark = task % n, view = task / n;
    if (landmark % step != 0) return;
    // The added constant differs from the one in TrainCcnfScale, so the same seed, landmark and
    // view give another sequence here.
    std::mt19937 random(seed * 7919u + static_cast<unsigned>(scale.patchScaling * 1000) * 131u +
                        landmark * 2u + static_cast<unsigned>(view) * 7777777u + 424243u);
    auto& group = scale.experts[view][landmark];
    // Held-out faces are left out of these windows as well, so MeasureSvrScale can judge the
    // refined groups on faces they were not refined on.
    const ccnf::Windows windows = ccnf::CollectWindows(faces, toImage, landmark, inView[view], 1,
                                                       window, targetWidth, random);
    ccnf::RefineGroup(group, windows, epochs, 1e-5, random);
  });
}

}  // namespace model_builder
