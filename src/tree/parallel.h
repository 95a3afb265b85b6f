// The parallel-for facility and its Worker base class.
#pragma once

// The facility's matrix and vector adaptors derive from std::iterator, which
// C++17 deprecates; they are not used here, so the warning is silenced for
// this include only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <RcppParallel.h>
#pragma GCC diagnostic pop
