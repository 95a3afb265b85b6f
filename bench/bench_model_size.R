# Size of a fitted model object: a competing-risks model of three causes
# against a Cox model of one cause with the same number and depth of trees,
# as object.size() counts it and as saveRDS() writes it (the length of
# serialize()), the whole object with its attributes, then by part.
#
#   R_LIBS=<lib with quoria> Rscript bench/bench_model_size.R [ntrees] [max_depth]
#
# Data: survival::mgus2 (complete cases of age, sex, hgb, creat, mspike), with
# three causes: progression to a plasma cell malignancy, death before age 80
# and death at 80 or later; the Cox model takes any of them as its event.
# Defaults: 100 trees of depth 3, one thread.
library(quoria)
library(survival)

cli <- commandArgs(trailingOnly = TRUE)
ntrees <- if (length(cli) >= 1) as.integer(cli[1]) else 100L
max_depth <- if (length(cli) >= 2) as.integer(cli[2]) else 3L

d <- survival::mgus2
time <- ifelse(d$pstat == 1, d$ptime, d$futime)
age_at_end <- d$age + time / 12
code <- ifelse(d$pstat == 1, 1L, ifelse(d$death == 1, ifelse(age_at_end < 80, 2L, 3L), 0L))
x <- cbind(age = d$age, male = as.numeric(d$sex == "M"), hgb = d$hgb, creat = d$creat,
           mspike = d$mspike)
keep <- stats::complete.cases(x)
x <- x[keep, ]
time <- time[keep]
code <- code[keep]

competing <- quoria_competing(x, time, code, ntrees = ntrees, max_depth = max_depth, seed = 1,
                              n_threads = 1)
cox <- quoria(x, Surv(time, code > 0), objective = "cox", ntrees = ntrees,
              max_depth = max_depth, seed = 1, n_threads = 1)

sizes <- function(obj) c(object_size = as.numeric(utils::object.size(obj)),
                         serialized = length(serialize(obj, NULL)))

# The model list without its attributes, its trees alone, and the largest
# elements of the "info" attribute.
parts <- function(model) {
  info <- attr(model, "info")
  list(whole = model, model_list = structure(unclass(model), info = NULL),
       trees = unclass(model)$trees, fitted = info$fitted, baseline = info$baseline,
       node_covers = info$node_covers,
       other_info = info[setdiff(names(info), c("fitted", "baseline", "node_covers"))])
}

a <- lapply(parts(competing), sizes)
b <- lapply(parts(cox), sizes)
cat(sprintf("mgus2: %d rows x %d features; %d trees of depth %d; causes %s\n", nrow(x), ncol(x),
            ntrees, max_depth, paste(tabulate(code, 3L), collapse = " / ")))
cat(sprintf("%-12s %14s %14s %7s   %14s %14s %7s\n", "part", "3 causes", "Cox", "ratio",
            "3 causes", "Cox", "ratio"))
cat(sprintf("%-12s %37s   %37s\n", "", "object.size() bytes", "serialize() bytes"))
for (part in names(a)) {
  r <- a[[part]] / b[[part]]
  cat(sprintf("%-12s %14.0f %14.0f %7.2f   %14.0f %14.0f %7.2f\n", part,
              a[[part]][["object_size"]], b[[part]][["object_size"]], r[["object_size"]],
              a[[part]][["serialized"]], b[[part]][["serialized"]], r[["serialized"]]))
}
