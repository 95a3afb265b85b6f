// The floors shared by the objectives, written so that NaN falls where each rule puts it.
#pragma once

// Hessians: v if v > 1e-6, else 1e-6 (a NaN hessian becomes 1e-6).
inline double floor_hess(double v) { return v > 1e-6 ? v : 1e-6; }
