# The settings of a fit, each declared once: its kind and range, its default
# (and the survival objectives' default where it differs), whether the native
# entry takes it, whether quoria_cv() and quoria_tune() pass it on or search
# it, and its help line. The arguments of quoria(), quoria_competing() and
# the `...` of quoria_cv() and quoria_tune(), their checks, the list the
# native entry reads, what a model records of its settings, summary() and the
# arguments of the help pages (roxygen's @eval) all come from this table.
#
# To add a setting: add its row below (the order is that of the formals and
# of the checks), then the core code that uses it. A setting the native entry
# takes (`native = TRUE`) must be read there too, where a missing setting is
# an error: the core keeps no defaults of its own.
#
# A row:
#   name      the argument
#   kind      "whole", "number", "flag" or "choice"
#   min, max  the range of "whole" and "number" (NA: none); `open` says which
#             bounds are excluded ("lower", "upper", "both" or "none")
#   default   the default of the formals; NULL where the objective decides
#             (`general`, and `survival` for the objectives whose records
#             ask for survival defaults) or where it is drawn at fit time
#             (seed, n_threads)
#   choices   for "choice": the words, the first the default
#   native    passed to the native entry
#   cv        passed on by quoria_cv() and quoria_tune() to their fits
#   searched  may be a column of quoria_tune()'s grid
#   shown     printed by summary()
#   help      the Rd text of its \item in the help pages

setting <- function(name, kind, help, default = NULL, general = NULL, survival = general,
                    min = NA, max = NA, open = "none", choices = NULL, native = TRUE,
                    cv = TRUE, searched = cv, shown = native, check = NULL) {
  list(name = name, kind = kind, help = help, default = default, general = general,
       survival = survival, min = min, max = max, open = open, choices = choices,
       native = native, cv = cv, searched = searched, shown = shown, check = check)
}

settings_table <- list(
  setting("ntrees", "whole", min = 0, general = 100, searched = FALSE, shown = FALSE,
          help = paste("number of boosting iterations, the most trees the fit grows.",
                       "\\code{NULL}, as for the next three, means the objective's default",
                       "(see \\sQuote{Defaults}): 100.")),
  setting("learning_rate", "number", min = 0, open = "lower", general = 0.1, survival = 0.05,
          help = paste("factor, > 0, applied to every tree's output; \\code{NULL}: 0.05 for",
                       "\\code{\"cox\"}, \\code{\"aft\"}, \\code{\"finegray\"} and",
                       "\\code{\"competing\"}, 0.1 otherwise.")),
  setting("max_depth", "whole", min = 1, general = 6, survival = 2,
          help = paste("number of split levels of each tree; \\code{NULL}: 2 for",
                       "\\code{\"cox\"}, \\code{\"aft\"}, \\code{\"finegray\"} and",
                       "\\code{\"competing\"}, 6 otherwise.")),
  setting("min_node_size", "whole", min = 1, general = 5, survival = 10,
          help = paste("a node is split only when it holds at least \\code{2 * min_node_size}",
                       "sampled rows or, with \\code{id}, sampled subjects (so that cutting a",
                       "subject's follow-up into more \\code{(start, stop]} rows changes no node,",
                       "as it changes no risk set); \\code{NULL}: 10 for \\code{\"cox\"},",
                       "\\code{\"aft\"}, \\code{\"finegray\"} and \\code{\"competing\"}, 5",
                       "otherwise.")),
  setting("max_bins", "whole", min = 2, default = 255,
          help = paste("most bins per feature: each feature is cut once, before fitting, into",
                       "at most this many ranges of its distinct values.")),
  setting("subsample", "number", min = 0, max = 1, open = "lower", default = 1,
          help = paste("probability, in (0, 1], with which a row enters the sample of each",
                       "iteration; with \\code{id}, with which a subject enters it with all of",
                       "its rows.")),
  setting("colsample", "number", min = 0, max = 1, open = "lower", default = 1,
          help = paste("probability, in (0, 1], with which a feature is offered to each node's",
                       "split search.")),
  setting("lambda", "number", min = 0, default = 1,
          help = "L2 penalty added to the hessian sums of leaf values and split gains."),
  setting("gamma", "number", min = 0, default = 0,
          help = "amount subtracted from every split gain; larger values prune more."),
  setting("min_hess", "number", min = 0, default = 1e-3,
          help = paste("smallest hessian sum a node, and each side of a split, may have; with",
                       "case weights, of the weighted hessians, so that a node of zero-weight",
                       "rows is never split off.")),
  setting("seed", "whole", searched = FALSE,
          help = paste("seed of the fit's random numbers (row and feature sampling).",
                       "\\code{NULL} draws one from R's generator, so \\code{\\link{set.seed}}",
                       "makes the fit reproducible; the seed used is kept with the model.")),
  setting("n_threads", "whole", min = 1, searched = FALSE, shown = FALSE,
          help = paste("threads of the split search; \\code{NULL} uses",
                       "\\code{RcppParallel::defaultNumThreads()}. The result does not depend",
                       "on it.")),
  setting("verbose", "flag", default = FALSE, searched = FALSE, shown = FALSE,
          help = paste("print a progress line every 50 trees and after the last, then why and",
                       "where the fit stopped and the best validation loss. Fits that run long",
                       "show a progress line whatever \\code{verbose} says; see",
                       "\\sQuote{Long fits} in Details.")),
  setting("early_stopping_rounds", "whole", min = 1, default = 10, cv = FALSE, shown = FALSE,
          help = paste("with \\code{valid}: stop once the validation loss has not improved for",
                       "this many iterations. Set it to \\code{ntrees} to keep the whole",
                       "validation history without stopping early. Given without",
                       "\\code{valid}, it has no effect and a warning says so.")),
  setting("init", "choice", choices = c("zero", "linear"), native = FALSE, shown = FALSE,
          check = function(value, name) check_init(value),
          help = paste("where the trees start: \\code{\"zero\"} (the default), at the",
                       "objective's constant initial score, or \\code{\"linear\"}, at the score",
                       "of a ridge-penalized linear model of the objective fitted on the",
                       "training rows first (see \\sQuote{Linear start} in Details). Not",
                       "available for \\code{\"finegray\"} and \\code{\"competing\"}.")),
  setting("histogram", "choice", choices = c("exact", "subtract"), shown = FALSE,
          help = paste(
            "how the split search gets a node's histograms (per feature and bin, the sums",
            "of the gradients and hessians of the node's rows). \\code{\"exact\"} (the",
            "default) sums every node's histograms from its rows. \\code{\"subtract\"} sums,",
            "of two sibling nodes, only the one with fewer rows (the left one at a tie) from",
            "its rows and takes the other's as its parent's histograms minus its sibling's,",
            "which roughly halves the work below the root; with several outputs",
            "(\\code{quoria_competing()}) each output's sums are subtracted. The parent's",
            "histograms are kept for one level only, and only for nodes with at least four",
            "rows per bin (at most 64 MiB per level); other nodes are summed from their rows.",
            "In this mode a node of more than 32768 rows is also summed in fixed blocks of",
            "rows (at most 16), whose histograms are then added in block order, so that each",
            "thread works through rows of its own; the blocks depend only on the node's",
            "rows, never on \\code{n_threads}. Subtraction and blocks change the rounding of",
            "the sums, so splits and leaf values may differ from \\code{\"exact\"} fits in",
            "the last digits, and a near-tie between two splits may go the other way; fits",
            "stay the same for every \\code{n_threads} and for the formula and matrix forms.",
            "Cancellation is guarded: rows are counted per bin as whole numbers, so a bin",
            "the node has no rows in is exactly empty, and where a derived hessian sum of a",
            "bin is negative or below \\eqn{2^{-20}}{2^-20} of its parent's (the difference",
            "would be mostly rounding, as with huge hessians in a small sibling) that",
            "feature's histogram is summed from the node's rows instead. A node's own",
            "gradient and hessian totals come from its parent's split in both modes, so",
            "\\code{min_hess} and \\code{lambda} act on the same sums."))
)
names(settings_table) <- vapply(settings_table, `[[`, "", "name")

# Names of the settings with a property (a column of the table that is TRUE).
setting_names <- function(which = NULL) {
  keep <- if (is.null(which)) rep(TRUE, length(settings_table))
          else vapply(settings_table, function(s) isTRUE(s[[which]]), logical(1))
  names(settings_table)[keep]
}

# The formals of the settings, in table order: the default, NULL where the
# objective or the fit decides, and every word of a choice (its first the
# default, as match.arg() reads it).
settings_formals <- function(names = setting_names()) {
  lapply(settings_table[names], function(s) {
    if (s$kind == "choice") s$choices else s$default
  })
}

# A function whose formals are those of `fun` with the settings `names`
# inserted after the argument `after`. The R functions' own arguments stay
# in their definitions; the settings come from the table.
with_settings <- function(fun, after, names = setting_names()) {
  f <- formals(fun)
  at <- match(after, names(f))
  formals(fun) <- c(f[seq_len(at)], settings_formals(names), f[-seq_len(at)])
  fun
}

# The settings of a call: the values of the arguments in `env` (a fit's
# frame), the NULLs the objective decides replaced by its defaults.
settings_of <- function(env, spec, names = setting_names()) {
  fill_defaults(mget(names, envir = env), spec)
}

fill_defaults <- function(values, spec) {
  survival <- isTRUE(spec$survival_defaults)
  for (s in settings_table[names(values)]) {
    if (is.null(values[[s$name]])) {
      values[s$name] <- list(if (survival) s$survival else s$general)
    }
  }
  values
}

# The settings checked in table order and returned as R scalars of the types
# the native entry reads; a NULL seed is drawn from R's generator and a NULL
# n_threads is RcppParallel's default.
check_settings <- function(values) {
  if (is.null(values$seed)) values$seed <- sample.int(.Machine$integer.max, 1L)
  if (is.null(values$n_threads)) values$n_threads <- RcppParallel::defaultNumThreads()
  out <- lapply(settings_table[names(values)], function(s) check_setting(values[[s$name]], s))
  names(out) <- names(values)
  out
}

check_setting <- function(value, s) {
  if (!is.null(s$check)) return(s$check(value, s$name))
  lower <- if (is.na(s$min)) -Inf else s$min
  upper <- if (is.na(s$max)) Inf else s$max
  switch(s$kind,
    whole = check_whole(value, s$name, min = if (is.na(s$min)) -.Machine$integer.max else s$min,
                        max = if (is.na(s$max)) .Machine$integer.max else s$max),
    number = check_number(value, s$name, lower, upper,
                          lower_open = s$open %in% c("lower", "both"),
                          upper_open = s$open %in% c("upper", "both")),
    flag = check_flag(value, s$name),
    choice = check_choice(value, s$name, s$choices))
}

# The settings the native entry reads, by name, from checked settings.
native_settings <- function(settings) settings[intersect(setting_names("native"), names(settings))]

# The settings a model records (info$params; the seed and threads are kept
# beside them), and those summary() prints.
recorded_settings <- function(settings) {
  settings[setdiff(names(settings), c("seed", "n_threads", "verbose", "init"))]
}

# "learning_rate 0.05, max_depth 2, ...": the settings summary() prints, in
# lines of at most `width` characters.
describe_settings <- function(params, width = 76) {
  shown <- intersect(setting_names("shown"), names(params))
  words <- paste(shown, vapply(params[shown], format, ""))
  lines <- character(0)
  line <- ""
  for (w in words) {
    candidate <- if (nzchar(line)) paste0(line, ", ", w) else w
    if (nchar(candidate) > width && nzchar(line)) {
      lines <- c(lines, paste0(line, ","))
      line <- w
    } else {
      line <- candidate
    }
  }
  c(lines, line)
}

# The "@param ..." tag of quoria_cv() for roxygen's @eval: the settings its
# fits take, in table order.
cv_dots_rd <- function() {
  shown <- paste0("\\code{", setting_names("cv"), "}")
  shown[1L] <- paste(shown[1L], "(the most trees tried)")
  paste0("@param ... the settings of the fits: ", paste(shown, collapse = ", "),
         " and, for \\code{\"finegray\"}, \\code{cause}. Any other argument is an error; ",
         "\\code{valid} and \\code{early_stopping_rounds} in particular have no place ",
         "here. For \\code{plot}, graphical parameters; for \\code{predict}, the arguments ",
         "of \\code{\\link{predict.quoria}}.")
}

# The \item lines of the settings for roxygen's @eval, as "@param" tags:
# `names` the settings documented there.
settings_params_rd <- function(names = setting_names()) {
  vapply(settings_table[names], function(s) paste("@param", s$name, s$help), "")
}
