# Survival models on small and mid-sized real data sets, held out over
# repeated 3-fold splits: Harrell's C (timewt "n") and the integrated Brier
# score over [0, 80th percentile of the event times], with Kaplan-Meier's
# score on the same held-out rows as the reference.
#
#   R_LIBS=<lib with quoria> Rscript bench/bench_small_survival.R [defaults|compare|all]
#
# "defaults": candidate default settings of the survival objectives (Cox and
#   AFT) on lung, veteran, pbc, colon, flchain (1500 rows) and rotterdam (1500
#   rows), with coxph's C alongside.
# "compare": on lung, veteran and pbc, coxph against quoria tuned by
#   quoria_tune() on the training part (5 folds, both starts, max_depth 1..3,
#   up to 300 trees at learning rate 0.05): the best of the zero start, the
#   best of the linear start (0 trees allowed: the linear model alone), the
#   lowest loss of both, and quoria_tune()'s choice with both starts in the
#   grid (the one-se choice, the linear start alone the simplest).
# BENCH_SETS (default "lung,veteran,pbc") chooses the data sets of "compare".
# BENCH_REPEATS (default 10) sets the repeats; BENCH_OUT a directory for the
# tables as CSV (default: none written). Every fit uses one thread.
suppressPackageStartupMessages({
  library(quoria)
  library(survival)
})
args <- commandArgs(TRUE)
part <- if (length(args)) args[1L] else "all"
repeats <- as.integer(Sys.getenv("BENCH_REPEATS", "10"))
out_dir <- Sys.getenv("BENCH_OUT", "")

complete <- function(d, vars) {
  d[stats::complete.cases(d[, vars]) & d$time > 0, c("time", "status", vars)]
}

survival_sets <- function() {
  lung <- survival::lung
  lung$status <- as.integer(lung$status == 2L)
  vet <- survival::veteran
  pbc <- survival::pbc[1:312, ]
  pbc$status <- as.integer(pbc$status == 2L)
  colon <- survival::colon[survival::colon$etype == 2L, ]
  fl <- survival::flchain
  fl$time <- fl$futime
  fl$status <- fl$death
  fl$flc.grp <- factor(fl$flc.grp)
  rot <- survival::rotterdam
  rot$time <- rot$dtime
  rot$status <- rot$death
  sub <- function(d, n) {
    set.seed(1)
    d[sort(sample.int(nrow(d), min(n, nrow(d)))), ]
  }
  list(
    lung = complete(lung, c("age", "sex", "ph.ecog", "ph.karno", "pat.karno", "wt.loss")),
    veteran = complete(vet, c("trt", "celltype", "karno", "diagtime", "age", "prior")),
    pbc = complete(pbc, c("trt", "age", "sex", "ascites", "hepato", "spiders", "edema", "bili",
                          "chol", "albumin", "copper", "alk.phos", "ast", "trig", "platelet",
                          "protime", "stage")),
    colon = complete(colon, c("rx", "sex", "age", "obstruct", "perfor", "adhere", "nodes",
                              "differ", "extent", "surg", "node4")),
    flchain = sub(complete(fl, c("age", "sex", "kappa", "lambda", "flc.grp", "creatinine",
                                 "mgus")), 1500),
    rotterdam = sub(complete(rot, c("year", "age", "meno", "size", "grade", "nodes", "pgr",
                                    "er", "hormon", "chemo")), 1500)
  )
}

harrell <- function(test, score) {
  survival::concordance(Surv(test$time, test$status) ~ score, reverse = TRUE,
                        timewt = "n")$concordance
}

# The splits: repeat r shuffles the rows with seed r into 3 folds.
splits <- function(n, r) {
  set.seed(r)
  sample(rep_len(1:3, n))
}

candidates <- list(
  "depth 6, rate 0.1, 100 trees, min node 5" =
    list(max_depth = 6, learning_rate = 0.1, ntrees = 100, min_node_size = 5),
  "depth 3, rate 0.05, 100 trees, min node 10" =
    list(max_depth = 3, learning_rate = 0.05, ntrees = 100, min_node_size = 10),
  "depth 2, rate 0.05, 100 trees, min node 10" =
    list(max_depth = 2, learning_rate = 0.05, ntrees = 100, min_node_size = 10),
  "depth 2, rate 0.03, 100 trees, min node 20" =
    list(max_depth = 2, learning_rate = 0.03, ntrees = 100, min_node_size = 20),
  "depth 1, rate 0.05, 150 trees, min node 10" =
    list(max_depth = 1, learning_rate = 0.05, ntrees = 150, min_node_size = 10)
)

summarise <- function(rows, by) {
  keys <- unique(rows[by])
  out <- lapply(seq_len(nrow(keys)), function(i) {
    sel <- Reduce(`&`, lapply(by, function(b) rows[[b]] == keys[[b]][i]))
    r <- rows[sel, ]
    # Per repeat: the mean over its 3 folds; spread = sd over repeats.
    per <- aggregate(cbind(C = r$C, IBS = r$IBS, KM = r$KM) ~ repeat_id, data = r, FUN = mean,
                     na.action = na.pass)
    data.frame(keys[i, , drop = FALSE], C = mean(per$C), C_sd = stats::sd(per$C),
               IBS = mean(per$IBS), IBS_sd = stats::sd(per$IBS), KM = mean(per$KM),
               row.names = NULL)
  })
  do.call(rbind, out)
}

fit_formula <- Surv(time, status) ~ .

run_defaults <- function(sets) {
  rows <- list()
  for (name in names(sets)) {
    d <- sets[[name]]
    upper <- unname(stats::quantile(d$time[d$status == 1L], 0.8))
    for (r in seq_len(repeats)) {
      fold <- splits(nrow(d), r)
      for (k in 1:3) {
        train <- d[fold != k, ]
        test <- d[fold == k, ]
        cx <- survival::coxph(fit_formula, data = train)
        rows[[length(rows) + 1L]] <- data.frame(data = name, objective = "coxph",
          settings = "coxph", repeat_id = r, C = harrell(test, predict(cx, test)), IBS = NA,
          KM = NA)
        for (obj in c("cox", "aft")) {
          for (cand in names(candidates)) {
            fit <- do.call(quoria, c(list(fit_formula, data = train, objective = obj,
                                          seed = r, n_threads = 1), candidates[[cand]]))
            lp <- predict(fit, test)
            score <- if (obj == "aft") -lp else lp
            ib <- integrated_brier(fit, test, range = c(0, upper))
            rows[[length(rows) + 1L]] <- data.frame(data = name, objective = obj,
              settings = cand, repeat_id = r, C = harrell(test, score),
              IBS = ib$integrated_brier, KM = ib$reference)
          }
        }
      }
    }
    done <- do.call(rbind, rows)
    show(summarise(done[done$data == name, ], c("data", "objective", "settings")), NULL)
  }
  summarise(do.call(rbind, rows), c("data", "objective", "settings"))
}

# One quoria_tune() on the training part: both starts x depth 1..3, up to
# 300 trees at rate 0.05, 5 folds. The methods compared are read from it: the
# lowest loss within each start, the lowest loss of all (`best`) and
# quoria_tune()'s own choice with both starts in the grid, the one-se choice
# (`best_1se`, the linear start alone the simplest candidate); each refitted
# on the whole training part.
tuned_fits <- function(train, seed) {
  tu <- quoria_tune(fit_formula, data = train, objective = "cox", nfold = 5, ntrees = 300,
                    learning_rate = 0.05, min_node_size = 10, seed = seed, n_threads = 1,
                    grid = list(init = c("zero", "linear"), max_depth = 1:3), refit = FALSE)
  r <- tu$results
  lowest <- function(rows) rows[which.min(r$mean[rows])]
  pick <- function(s, ntrees = r$best_iteration[s]) {
    list(init = r$init[s], depth = r$max_depth[s], ntrees = ntrees)
  }
  choice <- list(zero = pick(lowest(which(r$init == "zero"))),
                 linear = pick(lowest(which(r$init == "linear"))),
                 lowest = pick(tu$best_index),
                 chosen = pick(tu$best_1se_index, tu$best_1se$ntrees))
  fits <- list()
  lapply(choice, function(ch) {
    key <- paste(ch, collapse = "/")
    if (is.null(fits[[key]])) {
      fits[[key]] <<- quoria(fit_formula, data = train, objective = "cox", ntrees = ch$ntrees,
                             learning_rate = 0.05, max_depth = ch$depth, min_node_size = 10,
                             seed = seed, n_threads = 1, init = ch$init)
    }
    c(ch, list(fit = fits[[key]]))
  })
}

run_compare <- function(sets) {
  rows <- list()
  labels <- c(zero = "zero start", linear = "linear start", lowest = "lowest loss of both",
              chosen = "quoria_tune (one-se choice)")
  for (name in strsplit(Sys.getenv("BENCH_SETS", "lung,veteran,pbc"), ",")[[1L]]) {
    d <- sets[[name]]
    upper <- unname(stats::quantile(d$time[d$status == 1L], 0.8))
    for (r in seq_len(repeats)) {
      fold <- splits(nrow(d), r)
      for (k in 1:3) {
        train <- d[fold != k, ]
        test <- d[fold == k, ]
        cx <- survival::coxph(fit_formula, data = train)
        rows[[length(rows) + 1L]] <- data.frame(data = name, method = "coxph", repeat_id = r,
          test_fold = k, C = harrell(test, predict(cx, test)), IBS = NA, KM = NA, linear = NA,
          depth = NA, ntrees = NA)
        tuned <- tuned_fits(train, seed = r)
        for (m in names(tuned)) {
          t <- tuned[[m]]
          ib <- integrated_brier(t$fit, test, range = c(0, upper))
          rows[[length(rows) + 1L]] <- data.frame(data = name, method = labels[[m]],
            repeat_id = r, test_fold = k, C = harrell(test, predict(t$fit, test)),
            IBS = ib$integrated_brier, KM = ib$reference,
            linear = as.numeric(t$init == "linear"), depth = t$depth,
            ntrees = t$ntrees)
        }
      }
      cat(name, "repeat", r, "\n")
    }
  }
  all <- do.call(rbind, rows)
  if (nzchar(out_dir)) utils::write.csv(all, file.path(out_dir, "small_survival_compare_folds.csv"),
                                        row.names = FALSE)
  out <- summarise(all, c("data", "method"))
  # The difference from coxph on the same test fold, per repeat the mean over
  # its 3 folds: mean and sd over repeats.
  cox <- all[all$method == "coxph", ]
  key <- function(r) paste(r$data, r$repeat_id, r$test_fold)
  all$dC <- all$C - cox$C[match(key(all), key(cox))]
  per <- aggregate(dC ~ data + method + repeat_id, data = all, FUN = mean)
  paired <- aggregate(dC ~ data + method, data = per,
                      FUN = function(v) c(mean = mean(v), sd = stats::sd(v)))
  paired <- data.frame(paired[c("data", "method")], dC = paired$dC[, "mean"],
                       dC_sd = paired$dC[, "sd"])
  out <- merge(out, paired, all.x = TRUE, sort = FALSE)
  # Share of test folds whose model has the linear start, mean depth and trees.
  extra <- aggregate(cbind(linear, depth, ntrees) ~ data + method, data = all, FUN = mean)
  merge(out, extra, all.x = TRUE, sort = FALSE)
}

show <- function(tab, file) {
  num <- vapply(tab, is.numeric, TRUE)
  tab[num] <- lapply(tab[num], round, 3)
  print(tab, row.names = FALSE)
  if (nzchar(out_dir) && !is.null(file)) {
    utils::write.csv(tab, file.path(out_dir, file), row.names = FALSE)
  }
}
sets <- survival_sets()
cat("rows (events):", paste0(names(sets), " ", vapply(sets, nrow, 1L), " (",
                              vapply(sets, function(d) sum(d$status), 1), ")",
                              collapse = ", "), "\n")
if (part %in% c("defaults", "all")) {
  cat("\nDefault candidates, held-out over", repeats, "repeats of 3 folds:\n")
  show(run_defaults(sets), "small_survival_defaults.csv")
}
if (part %in% c("compare", "all")) {
  cat("\ncoxph against tuned quoria, held-out over", repeats, "repeats of 3 folds:\n")
  show(run_compare(sets), "small_survival_compare.csv")
}
