#pragma once

#include <vector>

// Thin wrapper over liblinear's primal logistic regression. The primal trust-region solver
// draws no random numbers, so results do not depend on thread scheduling.
namespace model_builder {

struct LinearFit {
  std::vector<double> weights;  // one per feature
  double bias = 0.0;
};

// Rows of `features` (row-major, rows x cols) labelled 1 (positive) or 0. The positive class
// weight lets a rare class count as much as the common one. The result scores the positive
// class: logistic(weights . x + bias) = P(label 1).
LinearFit TrainLogistic(const std::vector<float>& features, int rows, int cols,
                        const std::vector<unsigned char>& labels, double c, double positiveWeight);

}  // namespace model_builder
