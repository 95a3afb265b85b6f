// A guard against storage that cannot be had: a fit estimates what it will
// keep and fails with a clear error before the operating system would have to
// kill the R process.
#pragma once

// Throws std::runtime_error ("the fit needs about N GB of memory, more than
// this machine has (M GB).") when `bytes` exceed the machine's physical memory.
// Does nothing where that size is unknown.
void check_memory(double bytes);

// Bytes of the model list a fit returns for one output, without its trees: R's
// list and vector headers, and the cut table of p features of at most
// min(n, max_bins - 1) cut points each.
double model_list_bytes(double n_features, double n_rows, int max_bins);
