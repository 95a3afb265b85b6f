// Cumulative incidences of competing causes from their cause-specific hazards.
#pragma once

#include <cstddef>
#include <vector>

#include "common/views.h"

// Aalen-Johansen incidences of K causes for every row. eta (n x K) holds the
// rows' link scores, already clamped; increments (m x K) the baseline hazard
// increment of each cause at each of m common grid times (0 where a cause
// has no event). At grid time j the all-cause increment
//   dH = sum over c of exp(eta_c) * increments(j, c)
// (added in cause order) removes the share p = min(dH, 1) of the event-free
// probability S, and cause c receives the part dH_c / dH of it:
//   CIF_c += (S * (p / dH)) * dH_c,   S = S * (1 - p),
// with p / dH taken as 0 when dH is not positive. `steps` gives, per output
// time, the number of grid times at or before it (0 ... m). out (n x T x K,
// column-major) gets CIF_c after that many grid times. Where the incidences
// of a row and time add up to more than 1 (by rounding; the sum is taken in
// long double), each is multiplied by (1 - (K + 2) eps) / sum. Rows are
// independent, so the result does not depend on n_threads.
void aalen_johansen(MatrixView<double> eta, MatrixView<double> increments,
                    const std::vector<int>& steps, double* out, int n_threads);
