/*
 * Fits a two-class L2-regularised logistic regression with liblinear on dense row-major features,
 * and returns weights and bias oriented so that a higher score favours label 1.
 */
#include "tools/model_builder/LinearLearner.h"

#include <linear.h>

#include <mutex>

namespace model_builder {
namespace {

void Quiet(const char*) {}

}  // namespace

LinearFit TrainLogistic(const std::vector<float>& features, int rows, int cols,
                        const std::vector<unsigned char>& labels, double c, double positiveWeight) {
  static std::once_flag quiet;
  // The print hook is global to liblinear, so it is set once even when several threads train.
  std::call_once(quiet, [] { set_print_string_function(&Quiet); });

  // liblinear wants sparse rows terminated by index -1; our features are dense.
  std::vector<feature_node> nodes(static_cast<size_t>(rows) * (cols + 2));
  std::vector<feature_node*> rowPointers(rows);
  std::vector<double> targets(rows);
  for (int r = 0; r < rows; ++r) {
    // Each row takes cols + 2 nodes: with cols = 3 the indices run 1, 2, 3, 4 (bias), -1.
    feature_node* row = &nodes[static_cast<size_t>(r) * (cols + 2)];
    rowPointers[r] = row;
    for (int k = 0; k < cols; ++k) {
      row[k].index = k + 1;
      row[k].value = features[static_cast<size_t>(r) * cols + k];
    }
    row[cols].index = cols + 1;  // the bias feature
    row[cols].value = 1.0;
    row[cols + 1].index = -1;
    targets[r] = labels[r] ? 1.0 : -1.0;
  }
  problem prob{};
  prob.l = rows;
  prob.n = cols + 1;
  prob.y = targets.data();
  // The problem only points into these vectors, so they must outlive training.
  prob.x = rowPointers.data();
  prob.bias = 1.0;

  int weightLabels[2] = {1, -1};
  // Scales C per class: c = 0.5 with positiveWeight = 4 costs positives 2 and negatives 0.5.
  double classWeights[2] = {positiveWeight, 1.0};
  parameter param{};
  param.solver_type = L2R_LR;
  param.eps = 0.01;
  param.C = c;
  param.nr_weight = 2;
  param.weight_label = weightLabels;
  param.weight = classWeights;
  param.p = 0.1;
  param.init_sol = nullptr;

  LinearFit fit;
  fit.weights.assign(cols, 0.0);
  // Rejected parameters give all-zero weights.
  if (check_parameter(&prob, &param) != nullptr) return fit;
  model* trained = train(&prob, &param);
  // The decision function is positive for label[0]; make it score label 1.
  const double sign = trained->label[0] == 1 ? 1.0 : -1.0;
  for (int k = 0; k < cols; ++k) fit.weights[k] = sign * trained->w[k];
  // The bias feature's weight sits after the cols real ones; times its constant value it becomes
  // the offset.
  fit.bias = sign * trained->w[cols] * trained->bias;
  free_and_destroy_model(&trained);
  return fit;
}

}  // namespace model_builder
