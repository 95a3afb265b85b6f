# Fixtures and R references for the cause-specific hazards fit.

# Arguments of quoria_fit_ccsh_cpp in routine order: a small seeded
# competing-risks sample whose hazards depend on x1 (cause 1) and x2 (all
# causes); x3 has missing values. With `valid` TRUE, n / 2 further rows of the
# same law are the validation data.
ccsh_args <- function(n = 80, n_causes = 2L, seed = 1, valid = FALSE, ...) {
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

call_ccsh <- function(args) {
  do.call(.Call, c(list(quoria:::quoria_fit_ccsh_cpp), unname(args)))
}

# Bins by the library's rule: 0 for a non-finite value, else 1 + the number
# of cut points <= the value.
ccsh_bins <- function(x, cuts) {
  vapply(seq_along(cuts), function(j) {
    b <- findInterval(x[, j], cuts[[j]]) + 1L
    b[!is.finite(x[, j])] <- 0L
    as.integer(b)
  }, integer(nrow(x)))
}

# learning_rate x the sum over trees of the leaf each row reaches, walked in R.
ccsh_raw_score <- function(model, x) {
  bins <- ccsh_bins(x, model$cuts)
  total <- numeric(nrow(x))
  for (tree in model$trees) {
    for (i in seq_len(nrow(x))) {
      k <- 1L
      while (tree$feature[k] >= 0) {
        b <- bins[i, tree$feature[k] + 1L]
        go_left <- if (b == 0) tree$missing_left[k] else b <= tree$threshold[k]
        k <- (if (go_left) tree$left[k] else tree$right[k]) + 1L
      }
      total[i] <- total[i] + tree$value[k]
    }
  }
  model$init_score + model$learning_rate * total
}

# Negative log partial likelihood with Breslow ties (events: status == 1).
ccsh_cox_loss <- function(eta, time, event) {
  e <- exp(pmin(pmax(eta, -35), 35))
  risk <- vapply(time, function(t) sum(e[time >= t]), numeric(1))
  sum((log(risk) - eta)[event == 1])
}

# Per-output gains of every candidate split of the root at scores 0, and the
# candidate's Fisher score: -2 * sum(log P(chi2_1 > 2 g)). One row per
# (feature, threshold, missing side), in the order the search visits them.
ccsh_root_candidates <- function(x, time, status, n_causes, cuts, lambda = 1) {
  bins <- ccsh_bins(x, cuts)
  gh <- lapply(seq_len(n_causes), function(k) {
    .Call(quoria:::quoria_grad_hess_cpp, numeric(length(time)), time,
          as.integer(status == k), "cox", numeric(0))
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
