# Objective helpers: the gradient routine, and losses written straight from
# their definitions (no clamps: the fixtures keep scores well inside +-35).

grad_hess <- function(score, time, status = integer(), objective = "cox",
                      fg_weight = numeric()) {
  .Call(quoria:::quoria_grad_hess_cpp, score, time, status, objective, fg_weight)
}

# The clamp of scores inside exponentials.
cexp <- function(s) exp(pmin(pmax(s, -35), 35))

# Losses as plain sums, with the clamps and floors of the validation losses;
# inside them (the derivative checks) they are the textbook losses.
ref_loss <- list(
  regression = function(s, y, st, w) sum((s - y)^2 / 2),
  binary = function(s, y, st, w) {
    p <- ifelse(s > 35, 1, ifelse(s < -35, 1e-15, pmax(stats::plogis(s), 1e-15)))
    p <- pmin(p, 0.999999999999999)
    -sum((1 - y) * log(1 - p) + y * log(p))
  },
  aft = function(s, t, st, w) {
    z <- log(t) - s
    surv <- pmax(stats::pnorm(z, lower.tail = FALSE), 1e-12)
    sum(ifelse(st == 1, z^2 / 2, -log(surv)))
  },
  pexp = function(s, t, st, w) sum(t * cexp(s) - st * s),
  # Breslow: each event against everyone with time >= its own.
  cox = function(s, t, st, w) {
    e <- cexp(s)
    sum(vapply(which(st == 1), function(i) log(max(sum(e[t >= t[i]]), 1e-12)) - s[i], 0))
  },
  # Competing events stay at risk after their time with weight G(t_j) / G(t_i);
  # G at a tied time is the weight of the first row with that time.
  finegray = function(s, t, st, w) {
    e <- cexp(s)
    sum(vapply(which(st == 1), function(i) {
      wj <- w[which(t == t[i])[1]]
      late <- st == 2 & t < t[i]
      log(max(sum(e[t >= t[i]]) + wj * sum(e[late] / pmax(w[late], 1e-12)), 1e-12)) - s[i]
    }, 0))
  }
)

# A small seeded fixture per objective: scores, time, status, fg_weight.
obj_fixture <- function(objective, n = 24, seed = 1) {
  set.seed(seed)
  s <- stats::rnorm(n, sd = 0.7)
  switch(objective,
    regression = list(s = s, t = stats::rnorm(n), st = integer(), w = numeric()),
    binary = list(s = s, t = stats::rbinom(n, 1, 0.4), st = integer(), w = numeric()),
    aft = {
      t <- stats::rexp(n) + 0.1
      list(s = log(t) + stats::rnorm(n), t = t, st = sample(c(0L, 1L, 2L), n, TRUE), w = numeric())
    },
    pexp = list(s = s, t = stats::runif(n, 0.2, 2), st = stats::rpois(n, 1), w = numeric()),
    cox = list(s = s, t = round(stats::rexp(n) * 4), st = stats::rbinom(n, 1, 0.6), w = numeric()),
    finegray = {
      t <- round(stats::rexp(n) * 4)
      list(s = s, t = t, st = sample(0:2, n, TRUE), w = 1 - t / (2 * max(t)) - stats::runif(n, 0, 0.1))
    }
  )
}
