# Features as the native routines read them: a double matrix. Data frames may
# hold numeric, logical, factor and character columns; factors and characters
# become one column of integer codes each, with the order of the codes chosen
# once at fit time and stored with the model.
#
# Why codes and not one column per level: the trees split a column at a
# threshold, so a coded factor is split into two groups of levels that are
# contiguous in the code order. When that order follows the levels' effect on
# the outcome, one split can put any set of "high" levels against the "low"
# ones, as the best split of a factor on a single column does; one column per
# level needs a split per level to group several of them, spreads the
# factor's importance over many columns and lets `colsample` pick part of a
# factor. The codes of an unordered factor are therefore sorted by the leaf
# value each level would get on its own in the first boosting iteration,
# -G / (H + lambda), with G and H the level's sums of the objective's gradients
# and hessians at the initial score. For squared error and the logistic loss
# this sorts the levels by their mean response, for the Cox and Fine-Gray
# models by their observed minus expected events, and the best split of the
# first tree over this order is the best split over all two-group partitions
# of the levels (the order of Fisher 1958, used by CART for two classes). The
# lambda in the denominator keeps small levels near the middle. Ties keep the
# level order; ordered factors keep their own order.

feature_kind <- function(col) {
  if (!is.null(dim(col))) return(NA_character_)
  if (is.factor(col)) return(if (is.ordered(col)) "ordered" else "factor")
  if (is.character(col)) return("character")
  if (is.logical(col) && !is.object(col)) return("logical")
  if (is.numeric(col) && (!is.object(col) || identical(class(col), "AsIs"))) return("numeric")
  NA_character_
}

categorical_kinds <- c("factor", "ordered", "character")

describe_class <- function(col) {
  if (!is.null(dim(col))) return("matrix")
  class(col)[1L]
}

# A training data frame or matrix, checked: at least one row and column,
# usable column names, supported column types. Returns the data and the kind
# of every column.
training_features <- function(x, name = "x") {
  if (is.data.frame(x)) {
    kinds <- vapply(x, feature_kind, character(1), USE.NAMES = FALSE)
    if (anyNA(kinds)) {
      bad <- names(x)[is.na(kinds)]
      cls <- vapply(x[is.na(kinds)], describe_class, character(1))
      stop_arg("`", name, "` has columns of a type quoria cannot use: ",
               paste0("`", bad, "` (", cls, ")", collapse = ", "),
               ". Features must be numeric, logical, factor or character.")
    }
  } else if (is.matrix(x) && !is.object(x) && (is.numeric(x) || is.logical(x))) {
    kinds <- rep("numeric", ncol(x))
  } else {
    what <- if (is.matrix(x)) paste("a", typeof(x), "matrix")
            else paste("an object of class", class(x)[1L])
    stop_arg("`", name, "` must be a numeric matrix or a data frame, not ", what, ".")
  }
  if (nrow(x) == 0L) stop_arg("`", name, "` must have at least one row.")
  if (ncol(x) == 0L) stop_arg("`", name, "` must have at least one column.")
  nm <- colnames(x)
  if (!is.null(nm)) {
    if (anyNA(nm) || any(nm == "")) {
      stop_arg("`", name, "` has empty column names; name every column or none.")
    }
    if (anyDuplicated(nm)) {
      stop_arg("`", name, "` has duplicated column names: ",
               paste0("`", unique(nm[duplicated(nm)]), "`", collapse = ", "), ".")
    }
  }
  list(data = x, kinds = kinds, names = nm)
}

# The encoding of a training data set: for every factor or character column
# the levels in code order (code j is levels[j]). `gh` holds the per-row
# gradients and hessians of the fit's first iteration, as the native core
# computes them (competing risks use the all-cause Cox hazard: one order must
# serve every cause of the shared trees); `lambda` is the L2 penalty.
build_encoding <- function(features, gh, lambda, name = "x") {
  kinds <- features$kinds
  cat_cols <- which(kinds %in% categorical_kinds)
  levels <- list()
  reference <- list()
  for (j in cat_cols) {
    col <- features$data[[j]]
    label <- features$names[j]
    if (kinds[j] == "character") {
      present <- sort(unique(col[!is.na(col)]), method = "radix")
      declared <- present
    } else {
      declared <- base::levels(col)
      present <- declared[tabulate(as.integer(col), length(declared)) > 0L]
    }
    if (length(present) < 2L) {
      stop_arg("`", name, "` column `", label, "` has ",
               if (length(present) == 0L) "no level" else
                 paste0("a single level (\"", present, "\")"),
               " in the training rows; a feature needs at least two. Drop it.")
    }
    if (kinds[j] == "ordered") {
      levels[[label]] <- declared
      next
    }
    # The first level, as coxph() takes it for the reference of treatment
    # contrasts (the linear start's coding, linear.R).
    reference[[label]] <- present[1L]
    idx <- match(as.character(col), present)
    ok <- !is.na(idx)
    g <- tabulate_sum(idx[ok], gh$grad[ok], length(present))
    h <- tabulate_sum(idx[ok], gh$hess[ok], length(present))
    denom <- h + lambda
    key <- ifelse(denom > 0, -g / denom, 0)
    levels[[label]] <- present[order(key, seq_along(present), method = "radix")]
  }
  list(names = features$names, kinds = kinds, levels = levels,
       reference = if (length(reference)) reference)
}

tabulate_sum <- function(index, value, n) {
  out <- numeric(n)
  s <- rowsum(value, index, reorder = TRUE)
  out[as.integer(rownames(s))] <- s[, 1L]
  out
}

# A checked feature set as a double matrix under an encoding. `warn_unseen`
# says whether levels the training data did not have are reported (they
# always become missing values).
encode_features <- function(data, kinds, encoding, name, warn_unseen = TRUE) {
  if (is.matrix(data)) {
    x <- data
    if (!is.double(x)) storage.mode(x) <- "double"
    attributes(x) <- list(dim = dim(x))
    return(x)
  }
  unseen <- character(0)
  cols <- lapply(seq_along(data), function(j) {
    col <- data[[j]]
    label <- names(data)[j]
    want <- encoding$kinds[j]
    have <- kinds[j]
    if (want %in% categorical_kinds) {
      if (!have %in% categorical_kinds) {
        stop_arg("`", name, "` column `", label, "` must be a factor or character vector, as ",
                 "in the training data; it is ", describe_class(col), ".")
      }
      lev <- encoding$levels[[label]]
      values <- as.character(col)
      codes <- match(values, lev)
      new <- !is.na(values) & is.na(codes)
      if (any(new)) {
        unseen <<- c(unseen, paste0("`", label, "` (",
                                    paste0("\"", unique(values[new]), "\"", collapse = ", "), ")"))
      }
      return(as.double(codes))
    }
    if (have %in% categorical_kinds) {
      stop_arg("`", name, "` column `", label, "` must be numeric, as in the training data; it ",
               "is ", describe_class(col), ".")
    }
    as.double(col)
  })
  if (length(unseen) > 0L && warn_unseen) {
    warning("`", name, "` has levels the training data did not have, treated as missing: ",
            paste(unseen, collapse = "; "), ".", call. = FALSE)
  }
  matrix(unlist(cols, use.names = FALSE), nrow = nrow(data), ncol = length(data))
}

# New data laid out and encoded as the training data: columns matched by name
# when both have names, by position otherwise.
aligned_features <- function(newdata, encoding, name = "newdata", warn_unseen = TRUE) {
  p <- length(encoding$kinds)
  named <- !is.null(encoding$names)
  if (!is.data.frame(newdata) && !(is.matrix(newdata) && !is.object(newdata))) {
    stop_arg("`", name, "` must be a numeric matrix or a data frame, not an object of class ",
             class(newdata)[1L], ".")
  }
  nm <- colnames(newdata)
  if (named && !is.null(nm)) {
    missing <- setdiff(encoding$names, nm)
    if (length(missing) > 0L) {
      stop_arg("`", name, "` lacks columns the model was trained on: ",
               paste0("`", missing, "`", collapse = ", "), ".")
    }
    # Other columns, of any type, are left out before conversion.
    newdata <- newdata[, match(encoding$names, nm), drop = FALSE]
  }
  if (ncol(newdata) != p) {
    stop_arg("`", name, "` must have ", p, " columns, as the training data had; it has ",
             ncol(newdata), ".")
  }
  if (is.matrix(newdata)) {
    if (!(is.numeric(newdata) || is.logical(newdata))) {
      if (any(encoding$kinds %in% categorical_kinds)) {
        newdata <- as.data.frame(newdata, stringsAsFactors = FALSE)
      } else {
        stop_arg("`", name, "` must be a numeric matrix or a data frame, not a ",
                 typeof(newdata), " matrix.")
      }
    } else if (any(encoding$kinds %in% categorical_kinds)) {
      stop_arg("`", name, "` must be a data frame: the model has factor or character ",
               "features (", paste0("`", names(encoding$levels), "`", collapse = ", "), ").")
    }
  }
  if (is.data.frame(newdata)) {
    names(newdata) <- encoding$names %||% paste0("V", seq_len(p))
    kinds <- vapply(newdata, feature_kind, character(1), USE.NAMES = FALSE)
    if (anyNA(kinds)) {
      bad <- names(newdata)[is.na(kinds)]
      cls <- vapply(newdata[is.na(kinds)], describe_class, character(1))
      stop_arg("`", name, "` has columns of a type quoria cannot use: ",
               paste0("`", bad, "` (", cls, ")", collapse = ", "), ".")
    }
  } else {
    kinds <- rep("numeric", p)
  }
  encode_features(newdata, kinds, encoding, name, warn_unseen)
}
