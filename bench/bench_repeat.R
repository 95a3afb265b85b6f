# Repeated small fits in one R session: time and resident memory per batch of
# 100 fits, with 1 and 2 threads, on a quiet machine and beside two busy
# processes that this script starts and stops itself. Cross-validation,
# simulations and bootstraps make hundreds of such fits; none may get slower
# or bigger than the one before.
#
#   R_LIBS=<lib> Rscript bench/bench_repeat.R
#
# Each fit has 300 rows with 5% missing values, 5 features, 50 trees of depth 3.
# Part 1 cycles through the six objectives of quoria() and quoria_competing();
# part 2 repeats one Cox model. Seconds are wall-clock seconds per batch;
# resident memory (VmRSS, after a gc()) and its peak so far (VmHWM) come from
# /proc/self/status (Linux only). The summary compares, for part 2:
#   - every 2-thread batch with the first one (at most 1.2 x),
#   - every 2-thread batch with the 1-thread batches' median (at most 1.5 x),
#   - resident memory after the first 2-thread batch (flat: within 2 MB).
# BENCH_BATCHES (default 6) sets the number of batches of part 2.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(bench_dir, "synthetic_data.R"))
suppressPackageStartupMessages(library(quoria))

batches <- as.integer(env_num("BENCH_BATCHES", 6))
batch_size <- 100L

status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (length(line) == 0L) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
load_average <- function() {
  if (file.exists("/proc/loadavg")) strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3] else NA
}

d <- make_data(300, 5, seed = 3)
cause <- d$status * ifelse(d$label == 1, 1L, 2L)
exposure <- 0.5 + d$time
responses <- list(
  regression = d$y, binary = d$label, cox = survival::Surv(d$time, d$status),
  aft = survival::Surv(d$time, d$status), pexp = cbind(exposure, d$status),
  finegray = survival::Surv(d$time, factor(cause, 0:2, c("censor", "a", "b"))))
settings <- list(ntrees = 50, max_depth = 3, learning_rate = 0.1, seed = 1)

fit_one <- function(model, threads) {
  if (model == "competing") {
    do.call(quoria_competing, c(list(d$x, d$time, cause, n_threads = threads), settings))
  } else {
    do.call(quoria, c(list(d$x, responses[[model]], model, n_threads = threads), settings))
  }
}

results <- data.frame()
# One batch of fits; fit i uses models[(i - 1) %% length(models) + 1].
run_batch <- function(load, part, threads, models, batch) {
  elapsed <- system.time(for (i in seq_len(batch_size)) {
    fit_one(models[(i - 1L) %% length(models) + 1L], threads)
  })[["elapsed"]]
  invisible(gc())
  row <- data.frame(load = load, part = part, threads = threads, batch = batch,
                    seconds = elapsed, rss_mb = status_mb("VmRSS"), peak_mb = status_mb("VmHWM"))
  cat(sprintf("%-6s %-10s %7d %5d %5d %8.2f %7.0f %7.0f\n", load, part, threads, batch,
              batch_size, elapsed, row$rss_mb, row$peak_mb))
  results <<- rbind(results, row)
}

run_parts <- function(load) {
  every <- c(names(responses), "competing")
  for (threads in 1:2) {
    for (b in 1:2) run_batch(load, "all", threads, every, b)
  }
  for (b in 1:2) run_batch(load, "cox", 1L, "cox", b)
  for (b in seq_len(batches)) run_batch(load, "cox", 2L, "cox", b)
}

# Processes that spin until stopped by their process ids, or until this R
# session is gone.
start_busy <- function(n = 2) {
  spin <- sprintf("sh -c 'while kill -0 %d 2>/dev/null; do :; done' >/dev/null 2>&1 & echo $!",
                  Sys.getpid())
  vapply(seq_len(n), function(i) as.integer(system(spin, intern = TRUE)), integer(1))
}
stop_busy <- function(pids) {
  for (pid in pids) tools::pskill(pid)
}

cat(sprintf("R %s, quoria %s, %d cores, backend %s; load average before: %s\n",
            getRversion(), packageVersion("quoria"), parallel::detectCores(),
            Sys.getenv("RCPP_PARALLEL_BACKEND", "tbb (default)"),
            paste(load_average(), collapse = " ")))
cat(sprintf("%-6s %-10s %7s %5s %5s %8s %7s %7s\n", "load", "models", "threads", "batch",
            "fits", "seconds", "rss_mb", "peak_mb"))
run_parts("quiet")
busy <- start_busy()
cat(sprintf("started busy processes %s\n", paste(busy, collapse = ", ")))
tryCatch(run_parts("busy"), finally = {
  stop_busy(busy)
  cat(sprintf("stopped busy processes %s\n", paste(busy, collapse = ", ")))
})

cat("\nRepeated Cox fits (part 2), 2 threads against the first batch and against 1 thread:\n")
for (load in c("quiet", "busy")) {
  one <- median(results$seconds[results$load == load & results$part == "cox" &
                                  results$threads == 1])
  two <- results[results$load == load & results$part == "cox" & results$threads == 2, ]
  vs_first <- two$seconds / two$seconds[1]
  vs_one <- two$seconds / one
  growth <- max(two$rss_mb[-1]) - two$rss_mb[1]
  cat(sprintf("%-6s batch/first batch: %s\n", load,
              paste(sprintf("%.2f", vs_first), collapse = " ")))
  cat(sprintf("%-6s batch/1 thread:    %s\n", load,
              paste(sprintf("%.2f", vs_one), collapse = " ")))
  cat(sprintf("%-6s resident memory after the first batch grows by %.1f MB\n", load, growth))
  cat(sprintf("%-6s within 1.2 x the first batch: %s; within 1.5 x one thread: %s; flat memory: %s\n",
              load, all(vs_first <= 1.2), all(vs_one <= 1.5), growth <= 2))
}
