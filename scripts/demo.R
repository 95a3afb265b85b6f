# A walk-through of quoria on real data: regression, classification, Cox,
# accelerated failure time, piecewise-exponential, Fine-Gray and competing
# risks. Every model is scored on held-out rows; plots go to demo-output/.
# Run from the project folder with `make demo`.
suppressPackageStartupMessages({
  library(quoria)
  library(survival)
})

out_dir <- "demo-output"
dir.create(out_dir, showWarnings = FALSE)
threads <- 2
results <- data.frame(model = character(), data = character(), measure = character(),
                      value = numeric())
record <- function(model, data, measure, value) {
  results[nrow(results) + 1L, ] <<- list(model, data, measure, value)
  cat(sprintf("  -> %s on held-out rows: %.3f\n\n", measure, value))
}
save_png <- function(file, draw) {
  grDevices::png(file.path(out_dir, file), width = 800, height = 600, res = 110)
  on.exit(grDevices::dev.off())
  draw()
  cat("  wrote ", file.path(out_dir, file), "\n", sep = "")
}
# Harrell's concordance: higher risk should mean earlier events.
concordance_of <- function(time, event, risk) {
  survival::concordance(Surv(time, event) ~ risk, reverse = TRUE)$concordance
}
# Two thirds of the rows for training, the rest held out.
held_out <- function(n) {
  set.seed(20240501)
  sample(n) > round(2 * n / 3)
}

cat("== Regression: ozone from weather (airquality) ==\n")
aq <- airquality[!is.na(airquality$Ozone), ]
test <- held_out(nrow(aq))
x <- aq[, c("Solar.R", "Wind", "Temp", "Month", "Day")]  # Solar.R has missing values
reg <- quoria(x[!test, ], aq$Ozone[!test], "regression", ntrees = 100, learning_rate = 0.05,
              max_depth = 3, seed = 1, n_threads = threads, verbose = TRUE)
pred <- predict(reg, x[test, ])
rmse <- function(y, fitted) sqrt(mean((y - fitted)^2))
cat(sprintf("  RMSE of the training mean: %.2f\n", rmse(aq$Ozone[test], mean(aq$Ozone[!test]))))
record("regression", "airquality", "RMSE", rmse(aq$Ozone[test], pred))

cat("== Classification: infertility after abortions (infert) ==\n")
inf <- infert
test <- held_out(nrow(inf))
x <- cbind(model.matrix(~ education - 1, inf), inf[, c("age", "parity", "induced", "spontaneous")])
cls <- quoria(x[!test, ], factor(inf$case[!test], 0:1, c("control", "case")), "binary",
              ntrees = 100, learning_rate = 0.05, max_depth = 3, seed = 1, n_threads = threads,
              verbose = TRUE)
p <- predict(cls, x[test, ], type = "response")
y <- inf$case[test]
auc <- mean(outer(p[y == 1], p[y == 0], ">") + 0.5 * outer(p[y == 1], p[y == 0], "=="))
cat(sprintf("  accuracy at 0.5: %.3f\n", mean((p > 0.5) == (y == 1))))
record("binary", "infert", "AUC", auc)

cat("== Cox model: primary biliary cirrhosis (pbc), death with early stopping ==\n")
pb <- pbc[!is.na(pbc$trt), ]  # the 312 trial patients
pb$death <- as.integer(pb$status == 2)  # a transplant censors
features <- c("age", "sex", "ascites", "hepato", "spiders", "edema", "bili", "chol", "albumin",
              "copper", "alk.phos", "ast", "trig", "platelet", "protime", "stage")
x <- data.frame(lapply(pb[, features], as.numeric))
test <- held_out(nrow(pb))
y <- Surv(pb$time, pb$death)
# A third of the training rows steer early stopping.
tune <- !test & seq_len(nrow(pb)) %% 3 == 0
cox <- quoria(x[!test & !tune, ], y[!test & !tune], "cox", ntrees = 500, learning_rate = 0.05,
              max_depth = 2, subsample = 0.8, seed = 1, n_threads = threads, verbose = TRUE,
              valid = list(x = x[tune, ], y = y[tune]), early_stopping_rounds = 30)
print(cox)
record("cox", "pbc", "concordance", concordance_of(pb$time[test], pb$death[test],
                                                   predict(cox, x[test, ])))
save_png("cox_validation.png", function() plot(cox))
save_png("cox_importance.png", function() plot(cox, which = "importance"))
days <- seq(0, 4000, by = 50)
curves <- predict(cox, x[test, ][1:4, ], type = "survival", times = days)
save_png("cox_survival.png", function() {
  matplot(days, t(curves), type = "s", lty = 1, lwd = 2, ylim = c(0, 1), xlab = "days",
          ylab = "S(t | x)", main = "Predicted survival of four held-out patients (pbc)")
})

cat("== Accelerated failure time: the same data ==\n")
aft <- quoria(x[!test, ], y[!test], "aft", ntrees = 150, learning_rate = 0.05, max_depth = 2,
              seed = 1, n_threads = threads, verbose = TRUE)
median_days <- predict(aft, x[test, ], type = "response")
cat(sprintf("  predicted median survival of held-out patients: %s days (quartiles)\n",
            paste(round(quantile(median_days, c(0.25, 0.5, 0.75))), collapse = " / ")))
record("aft", "pbc", "concordance", concordance_of(pb$time[test], pb$death[test], -median_days))

cat("== Piecewise-exponential hazards: lung cancer (lung), follow-up split in intervals ==\n")
lu <- lung
lu$id <- seq_len(nrow(lu))
lu$event <- as.integer(lu$status == 2)
test_id <- which(held_out(nrow(lu)))
pieces <- survSplit(Surv(time, event) ~ ., data = lu, cut = c(90, 180, 270, 365, 540),
                    episode = "interval")
px <- pieces[, c("tstart", "age", "sex", "ph.ecog", "ph.karno", "pat.karno", "wt.loss")]
py <- cbind(exposure = pieces$time - pieces$tstart, events = pieces$event)
in_test <- pieces$id %in% test_id
pexp <- quoria(px[!in_test, ], py[!in_test, ], "pexp", ntrees = 100, learning_rate = 0.05,
               max_depth = 2, seed = 1, n_threads = threads, verbose = TRUE)
mu <- predict(pexp, px[in_test, ], type = "response") * py[in_test, "exposure"]
rate0 <- sum(py[!in_test, "events"]) / sum(py[!in_test, "exposure"])
deviance <- function(mu, d) 2 * sum(ifelse(d > 0, d * log(d / mu), 0) - (d - mu))
cat(sprintf("  Poisson deviance of one constant rate: %.1f\n",
            deviance(rate0 * py[in_test, "exposure"], py[in_test, "events"])))
record("pexp", "lung", "Poisson deviance", deviance(mu, py[in_test, "events"]))

cat("== Fine-Gray: progression of MGUS (mgus2), death a competing event ==\n")
mg <- mgus2
etime <- ifelse(mg$pstat == 1, mg$ptime, mg$futime)
event <- factor(ifelse(mg$pstat == 1, 1, 2 * mg$death), 0:2, c("censor", "pcm", "death"))
xm <- data.frame(age = mg$age, male = as.numeric(mg$sex == "M"), hgb = mg$hgb,
                 creat = mg$creat, mspike = mg$mspike)
test <- held_out(nrow(mg))
fg <- quoria(xm[!test, ], Surv(etime, event)[!test], "finegray", cause = "pcm", ntrees = 100,
             learning_rate = 0.05, max_depth = 2, seed = 1, n_threads = threads, verbose = TRUE)
print(fg)
# For the subdistribution, patients who died first stay comparable: they never
# progress, so their progression time is set beyond all follow-up.
fg_time <- ifelse(event == "death", max(etime) + 1, etime)
record("finegray", "mgus2", "concordance (progression, deaths kept)",
       concordance_of(fg_time[test], event[test] == "pcm", predict(fg, xm[test, ])))
months <- seq(0, 400, by = 5)
cif <- predict(fg, xm[test, ][1:4, ], type = "cif", times = months)
save_png("finegray_cif.png", function() {
  matplot(months, t(cif), type = "s", lty = 1, lwd = 2, xlab = "months",
          ylab = "cumulative incidence", main = "Progression to PCM (Fine-Gray), four patients")
})

cat("== Competing risks: cause-specific hazards of progression and death (mgus2) ==\n")
cr <- quoria_competing(xm[!test, ], etime[!test], event[!test], ntrees = 100,
                       learning_rate = 0.05, max_depth = 2, seed = 1, n_threads = threads,
                       verbose = TRUE)
print(cr)
risk <- predict(cr, xm[test, ])
record("competing", "mgus2", "concordance (progression)",
       concordance_of(etime[test], event[test] == "pcm", risk[, "pcm"]))
record("competing", "mgus2", "concordance (death)",
       concordance_of(etime[test], event[test] == "death", risk[, "death"]))
joint <- predict(cr, xm[test, ], type = "cif", times = months)
total <- apply(joint, 1:2, sum)
cat(sprintf("  summed incidence of both causes: largest %.6f, at most 1 everywhere: %s\n",
            max(total), all(total <= 1)))
save_png("competing_cif.png", function() {
  first <- joint[1, , ]
  plot(months, first[, "pcm"] + first[, "death"], type = "n", ylim = c(0, 1), xlab = "months",
       ylab = "probability", main = "One patient: stacked cumulative incidences")
  polygon(c(months, rev(months)), c(first[, "pcm"], rep(0, length(months))), col = "firebrick",
          border = NA)
  polygon(c(months, rev(months)), c(first[, "pcm"] + first[, "death"], rev(first[, "pcm"])),
          col = "grey60", border = NA)
  legend("topleft", fill = c("firebrick", "grey60"), legend = c("progression", "death"),
         bty = "n")
})

cat("== Summary (held-out rows) ==\n")
results$value <- round(results$value, 3)
print(results, row.names = FALSE)
