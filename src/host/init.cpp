// Registration of the routines; dynamic symbol lookup is turned off.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "host/entries.h"

// Lists the routines R can reach through .Call, each with its function and argument count, and
// hands the table to R when the library loads. R checks calls against these counts, so a changed
// signature needs its count changed too. The row of nulls ends the table.
static const R_CallMethodDef call_entries[] = {
    {"quoria_fit_cpp", (DL_FUNC)&quoria_fit_cpp, 23},
    {"quoria_fit_ccsh_cpp", (DL_FUNC)&quoria_fit_ccsh_cpp, 21},
    {"quoria_predict_cpp", (DL_FUNC)&quoria_predict_cpp, 3},
    {"quoria_importance_cpp", (DL_FUNC)&quoria_importance_cpp, 1},
    {"quoria_grad_hess_cpp", (DL_FUNC)&quoria_grad_hess_cpp, 5},
    {"quoria_leaf_index_cpp", (DL_FUNC)&quoria_leaf_index_cpp, 3},
    {"quoria_contrib_cpp", (DL_FUNC)&quoria_contrib_cpp, 4},
    {"quoria_boost_cpp", (DL_FUNC)&quoria_boost_cpp, 4},
    {"quoria_first_gradients_cpp", (DL_FUNC)&quoria_first_gradients_cpp, 2},
    {"quoria_link_cpp", (DL_FUNC)&quoria_link_cpp, 4},
    {"quoria_cif_cpp", (DL_FUNC)&quoria_cif_cpp, 4},
    {NULL, NULL, 0}};

// R finds this function by its name, R_init_ plus the library's name.
extern "C" void R_init_quoria(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
