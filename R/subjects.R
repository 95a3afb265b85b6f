# Subject ids: the rows of one subject (the intervals of counting-process
# data, repeated measures) are kept or dropped together by the row sample and
# fall in one fold of quoria_cv().

# The subject codes 1 ... S of `id`, subjects numbered in the order of their
# first rows; NULL without an id. `name` names the argument in messages.
subject_codes <- function(id, n, name = "id") {
  if (is.null(id)) return(NULL)
  if (!is.atomic(id) || !is.null(dim(id)) || is.list(id)) {
    stop_arg("`", name, "` must be a vector or factor with one subject per row.")
  }
  check_rows(length(id), n, name)
  if (anyNA(id)) stop_arg("`", name, "` must not contain missing values.")
  match(id, unique(id))
}

# Without an id, whether the rows look like several per subject: a
# counting-process response in which most rows that start after the earliest
# start begin at a time where some row stops, as when each subject's
# follow-up is split into (start, stop] intervals. One row per subject with
# delayed entry meets another subject's exit now and then (whole-number
# ages, say), which alone does not warn. Rows of different subjects that
# merely overlap cannot be told apart from one subject's rows without the
# id, so this catches only the usual layout.
warn_missing_id <- function(native) {
  start <- native$start
  if (is.null(start)) return(invisible())
  later <- start[start > min(start)]
  if (length(later) && mean(later %in% native$time) >= 0.5) {
    warning("rows look like several per subject (most rows start where a row stops); give ",
            "`id` (or a cluster() term) so that the row sample and the folds of quoria_cv() ",
            "keep each subject's rows together.", call. = FALSE)
  }
  invisible()
}

# With an id, a subject whose intervals overlap: each row is at risk on its
# own (start, stop], so the subject counts twice in the risk sets of the
# overlap, which is almost always an error in building the intervals (as
# coxph(), the fit does not refuse it). Recurrent events and gaps between
# intervals are fine.
warn_overlapping <- function(native, subjects, id) {
  start <- native$start
  if (is.null(start) || is.null(subjects)) return(invisible())
  o <- order(subjects, start, native$time)
  same <- subjects[o][-1L] == subjects[o][-length(o)]
  overlap <- same & start[o][-1L] < native$time[o][-length(o)]
  if (any(overlap)) {
    bad <- unique(subjects[o][-1L][overlap])
    warning(length(bad), " subject", if (length(bad) > 1L) "s have" else " has",
            " overlapping intervals (first: `id` ", format(id[match(bad[1L], subjects)]),
            "): each row is at risk on its own interval, so the subject counts more than once ",
            "in the risk sets where they overlap; check how the intervals were built ",
            "(survival::survcheck() lists them).", call. = FALSE)
  }
  invisible()
}
