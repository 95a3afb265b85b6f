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
# counting-process response in which some row starts at a time where a row
# stops, as when a subject's follow-up is split into (start, stop] intervals.
# Rows of different subjects that merely overlap cannot be told apart from one
# subject's rows without the id, so this catches only the usual layout.
warn_missing_id <- function(native) {
  start <- native$start
  if (!is.null(start) && any(start %in% native$time)) {
    warning("rows look like several per subject (some row starts where a row stops); give ",
            "`id` (or a cluster() term) so that the row sample and the folds of quoria_cv() ",
            "keep each subject's rows together.", call. = FALSE)
  }
}
