# The competing-risks fit (cause-specific hazards) called directly, its fixture
# and the split search written out in R. Every call of quoria_fit_ccsh_cpp in
# the tests goes through competing_args() and call_competing().

# Arguments of quoria_fit_ccsh_cpp in routine order: a small seeded
# competing-risks sample whose hazards depend on x1 (cause 1) and x2 (all
# causes); x3 has missing values. With `valid` TRUE, n / 2 further rows of the
# same law are the validation data.
competing_args <- function(n = 80, n_causes = 2L, seed = 1, valid = FALSE, ...) {
  set.seed(seed)
  n_valid <- if (valid) n %/% 2 else 0
  n_all <- n + n_valid
  x <- cbind(x1 = rnorm(n_all), x2 = rnorm(n_all), x3 = round(runif(n_all), 1))
  x[sample(n_all, n_all %/% 8), 3] <- NA
  rate <- cbind(exp(x[, 1] + 0.5 * x[, 2]), matrix(exp(-0.5 * x[, 2]), n_all, n_causes - 1))
  event_time <- matrix(rexp(n_all * n_causes, rate), n_all)
  first <- max.col(-event_time)
  t_event <- event_time[cbind(seq_len(n_all), first)]
  t_cens <- rexp(n_all, 0.3)
  time <- pmin(t_event, t_cens)
  status <- as.integer(ifelse(t_event <= t_cens, first, 0L))
  train <- seq_len(n)
  held <- n + seq_len(n_valid)
  args <- list(x = x[train, , drop = FALSE], time = time[train], status = status[train],
               n_causes = as.integer(n_causes), ntrees = 4L, learning_rate = 0.3,
               max_depth = 3L, min_node_size = 3L, max_bins = 16L, subsample = 1,
               colsample = 1, lambda = 1, gamma = 0, min_hess = 0, seed = 7L, n_threads = 1L,
               verbose = FALSE, x_valid = x[held, , drop = FALSE], time_valid = time[held],
               status_valid = status[held], early_stopping_rounds = if (valid) 2L else 0L)
  modifyList(args, list(...))
}

call_competing <- function(args) {
  do.call(.Call, c(list(quoria:::quoria_fit_ccsh_cpp), unname(args)))
}

# Per-output gains of every candidate split of the root at scores 0, and the
# candidate's Fisher score: -2 * sum(log P(chi2_1 > 2 g)). One row per
# (feature, threshold, missing side), in the order the search visits them.
competing_root_candidates <- function(x, time, status, n_causes, cuts, lambda = 1) {
  bins <- ref_bins(x, cuts)
  gh <- lapply(seq_len(n_causes), function(k) {
    grad_hess(numeric(length(time)), time, as.integer(status == k), "cox")
  })
  grad <- sapply(gh, `[[`, "grad")
  hess <- sapply(gh, `[[`, "hess")
  G <- colSums(grad)
  H <- colSums(hess)
  out <- list()
  for (f in seq_len(ncol(bins))) {
    b <- bins[, f]
    for (t in seq_len(max(b) - 1L)) {
      for (ml in c(TRUE, FALSE)) {
        left <- (b >= 1 & b <= t) | (ml & b == 0)
        GL <- colSums(grad[left, , drop = FALSE])
        HL <- colSums(hess[left, , drop = FALSE])
        g <- 0.5 * (GL^2 / (HL + lambda) + (G - GL)^2 / (H - HL + lambda) - G^2 / (H + lambda))
        g <- pmax(g, 0)
        z <- sqrt(g)
        log_p <- pnorm(-sqrt(2) * z, log.p = TRUE) + log(2)  # log erfc(z)
        far <- z >= 20
        log_p[far] <- -z[far]^2 - log(z[far] * sqrt(pi)) + log1p(-0.5 / z[far]^2)
        out[[length(out) + 1L]] <- data.frame(
          feature = f - 1L, threshold = t, missing_left = ml, score = -2 * sum(log_p),
          gain = sum(g), gain_1 = g[1], gain_2 = g[2])
      }
    }
  }
  do.call(rbind, out)
}
