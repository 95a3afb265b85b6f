# The checks of single arguments that the settings (settings.R), the
# responses (data.R) and the R functions share, and the errors and warnings
# they raise. Users get their messages from the R layer, which names the
# argument; the native entry checks again only what protects the core.

stop_arg <- function(...) stop(paste0(...), call. = FALSE)

is_single_number <- function(value) {
  (is.numeric(value) || is.logical(value)) && !is.object(value) &&
    length(value) == 1L && !is.na(value)
}

# A single whole number in [min, max], returned as an integer.
check_whole <- function(value, name, min = -.Machine$integer.max, max = .Machine$integer.max) {
  ok <- is_single_number(value) && !is.logical(value) && is.finite(value) &&
    value == round(value) && value >= min && value <= max
  if (!ok) {
    range <- if (max < .Machine$integer.max) sprintf(" between %s and %s", min, max)
             else sprintf(" >= %s", min)
    stop_arg("`", name, "` must be a single whole number", range, ".")
  }
  as.integer(value)
}

# A single finite number; `lower`/`upper` bound it, `open` says which bounds are excluded.
check_number <- function(value, name, lower = -Inf, upper = Inf,
                         lower_open = FALSE, upper_open = FALSE) {
  ok <- is_single_number(value) && !is.logical(value) && is.finite(value) &&
    (if (lower_open) value > lower else value >= lower) &&
    (if (upper_open) value < upper else value <= upper)
  if (!ok) {
    range <- if (is.finite(lower) && is.finite(upper)) {
      sprintf(" in %s%s, %s%s", if (lower_open) "(" else "[", lower, upper,
              if (upper_open) ")" else "]")
    } else if (is.finite(lower)) {
      sprintf(" %s %s", if (lower_open) ">" else ">=", lower)
    } else ""
    stop_arg("`", name, "` must be a single finite number", range, ".")
  }
  as.double(value)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop_arg("`", name, "` must be TRUE or FALSE.")
  }
  value
}

# One of `choices`; the whole vector (an unchanged default) means its first.
check_choice <- function(value, name, choices) {
  if (identical(value, choices)) return(choices[1L])
  if (!is.character(value) || length(value) != 1L || is.na(value) || !value %in% choices) {
    stop_arg("`", name, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "), ".")
  }
  value
}

# `valid` is NULL or a list holding the named elements `needed`, and perhaps
# some of `optional`.
check_valid_list <- function(valid, needed, optional = character(0)) {
  if (is.null(valid)) return(NULL)
  if (!is.list(valid) || is.data.frame(valid) || is.null(names(valid)) ||
      !all(needed %in% names(valid))) {
    stop_arg("`valid` must be NULL or a list with elements ",
             paste0("`", needed, "`", collapse = " and "), ".")
  }
  extra <- setdiff(names(valid), c(needed, optional))
  if (length(extra) > 0L) {
    stop_arg("`valid` has unknown elements: ", paste0("`", extra, "`", collapse = ", "), ".")
  }
  valid
}

# Methods of generics with `...` still refuse arguments they do not know, so a
# misspelt argument (`new_data`) or one meant for another package's method
# (`se.fit`) is an error, not silently dropped.
no_dots <- function(fun, ...) {
  n <- ...length()
  if (n == 0L) return(invisible())
  nm <- names(substitute(list(...)))[-1L] %||% character(n)
  shown <- ifelse(nm == "", "an unnamed argument", paste0("`", nm, "`"))
  stop_arg(if (n == 1L) "unknown argument" else "unknown arguments", " to ", fun, "(): ",
           paste(shown, collapse = ", "), ".")
}

# A node is split only when it holds at least 2 * min_node_size rows (or
# subjects, when the rows have them; `unit` says which): with
# fewer training rows than that, every tree is a single leaf and the model a
# constant. Fitting goes on (the constant is the fit the objective asks for),
# with a warning.
warn_few_rows <- function(n, min_node_size, name, unit = "row") {
  need <- 2 * min_node_size
  if (n < need) {
    warning("`", name, "` has ", n, " ", unit, if (n != 1L) "s", ", too few to grow a tree: a ",
            "node is split only when it holds at least 2 * `min_node_size` = ", need, " ", unit,
            "s, so every tree is a single leaf and the model predicts one value for all ",
            "rows.", call. = FALSE)
  }
  invisible()
}

# The progress line of fits that run long, from R's options: quoria.progress
# (TRUE or FALSE) shows or silences it; quoria.progress_after, the seconds a
# fit runs before the line appears, is there for tests.
progress_params <- function() {
  show <- getOption("quoria.progress", TRUE)
  if (!is.logical(show) || length(show) != 1L || is.na(show)) {
    stop_arg("option `quoria.progress` must be TRUE or FALSE.")
  }
  list(progress = show,
       progress_after = check_number(getOption("quoria.progress_after", 3),
                                     "quoria.progress_after", lower = 0))
}
