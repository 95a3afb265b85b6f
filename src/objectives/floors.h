// The floors shared by the objectives, written so that NaN falls where each
// rule puts it.
#pragma once

// The least risk sum, competing-event weight, survival probability and
// exposure that an objective divides by or takes the logarithm of.
constexpr double tiny_floor = 1e-12;

// Hessians: v if v > 1e-6, else 1e-6 (a NaN hessian becomes 1e-6).
inline double floor_hess(double v) { return v > 1e-6 ? v : 1e-6; }

// Risk sums, weights and exposures: tiny_floor when below it; NaN stays NaN.
inline double floor_risk(double v) { return tiny_floor > v ? tiny_floor : v; }

// Survival probabilities: v if above tiny_floor, else tiny_floor (NaN too).
inline double floor_survival(double v) { return v > tiny_floor ? v : tiny_floor; }
