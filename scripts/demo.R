# A walk-through of quoria on real data through the formula interface:
# regression, classification, Cox, accelerated failure time,
# piecewise-exponential, Fine-Gray and competing risks, with factor features
# as the data have them, and Cox models of counting-process data (time-varying
# covariates, delayed entry) against coxph. The number of trees of the survival models is
# chosen by cross-validation; every model is scored on held-out rows, and
# plots go to demo-output/. Run from the project folder with `make demo`.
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
# Three quarters of the rows for training, the rest held out.
held_out <- function(n) {
  set.seed(20240501)
  sample(n) > round(0.75 * n)
}

cat("== Regression: ozone from weather (airquality) ==\n")
aq <- airquality[!is.na(airquality$Ozone), ]
test <- held_out(nrow(aq))
# Solar.R has missing values: each split routes them.
reg <- quoria(Ozone ~ Solar.R + Wind + Temp + Month + Day, data = aq[!test, ],
              objective = "regression", ntrees = 100, learning_rate = 0.05, max_depth = 3,
              seed = 1, n_threads = threads, verbose = TRUE)
rmse <- function(y, fitted) sqrt(mean((y - fitted)^2))
cat(sprintf("  RMSE of the training mean: %.2f\n", rmse(aq$Ozone[test], mean(aq$Ozone[!test]))))
record("regression", "airquality", "RMSE", rmse(aq$Ozone[test], predict(reg, aq[test, ])))

cat("== Classification: infertility after abortions (infert), a factor feature ==\n")
inf <- transform(infert, case = factor(case, 0:1, c("control", "case")))
test <- held_out(nrow(inf))
cls <- quoria(case ~ education + age + parity + induced + spontaneous, data = inf[!test, ],
              objective = "binary", ntrees = 100, learning_rate = 0.05, max_depth = 3,
              seed = 1, n_threads = threads)
print(cls)
cat("  AUC is the concordance of a binary model:\n")
record("binary", "infert", "AUC", concordance(cls, newdata = inf[test, ])$concordance)

cat("== Cox model: colon cancer deaths (colon), factors as they come ==\n")
co <- subset(colon, etype == 2, select = c(time, status, rx, sex, age, obstruct, perfor,
                                           adhere, nodes, differ, extent, surg, node4))
co <- transform(co, sex = factor(sex, 0:1, c("female", "male")),
                differ = factor(differ, 1:3, c("well", "moderate", "poor")),
                extent = factor(extent, 1:4, c("submucosa", "muscle", "serosa", "contiguous")))
str(co[, c("rx", "sex", "differ", "extent")])
test <- held_out(nrow(co))
# The number of trees by five-fold cross-validation, stratified by event
# status; then one fit on all training rows with that many trees.
cv <- quoria_cv(Surv(time, status) ~ ., data = co[!test, ], objective = "cox", ntrees = 400,
                learning_rate = 0.05, max_depth = 2, subsample = 0.8, seed = 1,
                n_threads = threads, refit = TRUE)
print(cv)
cox <- cv$model
print(cox)
cat("  rx codes, in the order the trees see them:",
    paste(attr(cox, "info")$features$levels$rx, collapse = " < "), "\n")
save_png("cox_cv.png", function() plot(cv))
save_png("cox_importance.png", function() plot(cox, which = "importance"))
ref <- coxph(Surv(time, status) ~ ., data = co[!test, ])
cat(sprintf("  coxph on the same rows: concordance %.3f\n",
            concordance(ref, newdata = co[test, ])$concordance))
record("cox", "colon", "concordance", concordance(cox, newdata = co[test, ])$concordance)
print(brier_score(cox, co[test, ], times = c(365, 1095, 1825)))
ib <- integrated_brier(cox, co[test, ], range = c(0, 2500))
cat(sprintf("  integrated Brier score over 0-2500 days: %.4f (Kaplan-Meier: %.4f)\n",
            ib$integrated_brier, ib$reference))
record("cox", "colon", "integrated Brier", ib$integrated_brier)
days <- seq(0, 3000, by = 25)
curves <- predict(cox, co[test, ][1:4, ], type = "survival", times = days)
save_png("cox_survival.png", function() {
  matplot(days, t(curves), type = "s", lty = 1, lwd = 2, ylim = c(0, 1), xlab = "days",
          ylab = "S(t | x)", main = "Predicted survival of four held-out patients (colon)")
})

cat("== Accelerated failure time: the same data ==\n")
aft <- quoria(Surv(time, status) ~ ., data = co[!test, ], objective = "aft", ntrees = 150,
              learning_rate = 0.05, max_depth = 2, seed = 1, n_threads = threads)
median_days <- predict(aft, co[test, ], type = "response")
cat(sprintf("  predicted median survival of held-out patients: %s days (quartiles)\n",
            paste(round(quantile(median_days, c(0.25, 0.5, 0.75))), collapse = " / ")))
record("aft", "colon", "concordance", concordance(aft, newdata = co[test, ])$concordance)

cat("== Piecewise-exponential hazards: lung cancer (lung), follow-up split in intervals ==\n")
lu <- transform(lung, id = seq_len(nrow(lung)), event = as.integer(status == 2),
                sex = factor(sex, 1:2, c("male", "female")))
test_id <- which(held_out(nrow(lu)))
pieces <- survSplit(Surv(time, event) ~ ., data = lu, cut = c(90, 180, 270, 365, 540),
                    episode = "interval")
pieces$exposure <- pieces$time - pieces$tstart
in_test <- pieces$id %in% test_id
pexp <- quoria(cbind(exposure, event) ~ tstart + age + sex + ph.ecog + ph.karno + pat.karno +
                 wt.loss, data = pieces[!in_test, ], objective = "pexp", ntrees = 100,
               learning_rate = 0.05, max_depth = 2, seed = 1, n_threads = threads)
mu <- predict(pexp, pieces[in_test, ], type = "response") * pieces$exposure[in_test]
d <- pieces$event[in_test]
rate0 <- sum(pieces$event[!in_test]) / sum(pieces$exposure[!in_test])
deviance <- function(mu, d) 2 * sum(ifelse(d > 0, d * log(d / mu), 0) - (d - mu))
cat(sprintf("  Poisson deviance of one constant rate: %.1f\n",
            deviance(rate0 * pieces$exposure[in_test], d)))
record("pexp", "lung", "Poisson deviance", deviance(mu, d))

cat("== Fine-Gray: progression of MGUS (mgus2), death a competing event ==\n")
mg <- transform(mgus2, etime = ifelse(pstat == 1, ptime, futime),
                event = factor(ifelse(pstat == 1, 1, 2 * death), 0:2,
                               c("censor", "pcm", "death")))
mg <- mg[, c("etime", "event", "age", "sex", "hgb", "creat", "mspike")]
test <- held_out(nrow(mg))
fg <- quoria(Surv(etime, event) ~ ., data = mg[!test, ], objective = "finegray",
             cause = "pcm", ntrees = 100, learning_rate = 0.05, max_depth = 2, seed = 1,
             n_threads = threads)
print(fg)
# Patients who died first stay in the risk set of progression.
record("finegray", "mgus2", "concordance (progression, deaths kept)",
       concordance(fg, newdata = mg[test, ])$concordance)
months <- seq(0, 400, by = 5)
cif <- predict(fg, mg[test, ][1:4, ], type = "cif", times = months)
save_png("finegray_cif.png", function() {
  matplot(months, t(cif), type = "s", lty = 1, lwd = 2, xlab = "months",
          ylab = "cumulative incidence", main = "Progression to PCM (Fine-Gray), four patients")
})

cat("== Competing risks: cause-specific hazards of progression and death (mgus2) ==\n")
crv <- quoria_cv(Surv(etime, event) ~ ., data = mg[!test, ], objective = "competing",
                 ntrees = 200, learning_rate = 0.05, max_depth = 2, nfold = 4, seed = 1,
                 n_threads = threads, refit = TRUE)
print(crv)
cr <- crv$model
cc <- concordance(cr, newdata = mg[test, ])
print(cc)
record("competing", "mgus2", "concordance (progression)", cc$concordance[["pcm"]])
record("competing", "mgus2", "concordance (death)", cc$concordance[["death"]])
print(brier_score(cr, mg[test, ], times = c(60, 120, 240)))
joint <- predict(cr, mg[test, ], type = "cif", times = months)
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

cat("== Counting-process data: time-varying covariates and delayed entry, against coxph ==\n")
# Subjects, not rows, are held out; cluster(id) keeps a subject's rows in one
# fold of quoria_cv() and in or out of each row sample together.
held_out_subjects <- function(id) {
  subjects <- unique(id)
  set.seed(20240501)
  id %in% sample(subjects, round(0.3 * length(subjects)))
}
counting_c <- function(name, formula, ref_formula, data, id) {
  test <- held_out_subjects(id)
  cv <- quoria_cv(formula, data = data[!test, ], objective = "cox", ntrees = 300,
                  learning_rate = 0.05, max_depth = 2, subsample = 0.8, seed = 1,
                  n_threads = threads, refit = TRUE)
  ref <- coxph(ref_formula, data = data[!test, ])
  cq <- concordance(cv$model, newdata = data[test, ])
  cr <- concordance(ref, newdata = data[test, ])
  cat(sprintf("  %-8s %4d held-out rows, %3d trees: C coxph %.3f, quoria %.3f\n", name, cq$n,
              attr(cv$model, "info")$ntrees, cr$concordance, cq$concordance))
  results[nrow(results) + 1L, ] <<- list("cox (start, stop]", name, "concordance",
                                         cq$concordance)
  cv$model
}
# Stanford heart transplants: a transplant starts a new row with transplant = 1.
heart_fit <- counting_c("heart", Surv(start, stop, event) ~ age + year + surgery + transplant +
                          cluster(id),
                        Surv(start, stop, event) ~ age + year + surgery + transplant,
                        heart, heart$id)
path <- data.frame(start = c(0, 30, 0), stop = c(30, 1000, 1000), event = 0, age = -5,
                   year = 3, surgery = 0,
                   transplant = factor(c(0, 1, 0), levels = levels(heart$transplant)),
                   id = c("transplant at day 30", "transplant at day 30", "never"))
print(round(predict(heart_fit, path, type = "survival", times = c(30, 100, 365, 1000),
                    id = path$id), 3))
# pbcseq: laboratory values of every visit, one row per stretch between
# visits (tmerge); death the event, a transplant censors.
base <- subset(pbc, id <= 312, select = c(id:sex, stage))
pbc2 <- tmerge(base, base, id = id, death = event(time, status == 2))
pbc2 <- tmerge(pbc2, pbcseq, id = id, ascites = tdc(day, ascites), edema = tdc(day, edema),
               bili = tdc(day, bili), albumin = tdc(day, albumin), protime = tdc(day, protime),
               alk.phos = tdc(day, alk.phos), ast = tdc(day, ast),
               platelet = tdc(day, platelet))
pbc2$death <- as.integer(pbc2$death)
pbc_fit <- counting_c("pbcseq", Surv(tstart, tstop, death) ~ age + sex + ascites + edema + bili +
                        albumin + protime + alk.phos + ast + platelet + cluster(id),
                      Surv(tstart, tstop, death) ~ age + edema + log(bili) + log(protime) +
                        albumin, pbc2, pbc2$id)
cuts <- c(0, 365, 730, 1095, 4000)
lab <- data.frame(tstart = cuts[-5], tstop = cuts[-1], death = 0, age = 50,
                  sex = factor("f", levels = levels(pbc$sex)), ascites = 0, edema = 0,
                  albumin = 3.5, protime = 10.5, alk.phos = 1200, ast = 100, platelet = 250)
path <- rbind(cbind(lab, bili = 1, id = "bilirubin 1"),
              cbind(lab, bili = c(1, 2, 4, 8), id = "bilirubin 1, 2, 4, 8"))
print(round(predict(pbc_fit, path, type = "survival", times = c(1000, 2000, 4000),
                    id = path$id), 3))
# flchain with age as the time scale: each subject enters at the age of
# sampling (delayed entry); a third of the subjects keeps this quick.
fl <- subset(flchain, futime > 0 & !is.na(creatinine))
set.seed(20240501)
fl <- fl[sort(sample(nrow(fl), round(nrow(fl) / 3))), ]
fl <- transform(fl, exit = age + futime / 365.25, id = seq_len(nrow(fl)))
fl_fit <- counting_c("flchain", Surv(age, exit, death) ~ sex + kappa + lambda + creatinine +
                       mgus + cluster(id),
                     Surv(age, exit, death) ~ sex + kappa + lambda + creatinine + mgus, fl,
                     fl$id)
path <- data.frame(age = 60, exit = 100, death = 0, sex = factor("F", levels = c("F", "M")),
                   kappa = c(1, 3), lambda = c(1, 3), creatinine = 1, mgus = 0,
                   id = c("light chains 1", "light chains 3"))
cat("  survival from age 60 of a woman alive then:\n")
print(round(predict(fl_fit, path, type = "survival", times = c(70, 80, 90), id = path$id), 3))
cat("\n")

cat("== Cross-validation against one validation split, against coxph ==\n")
cat("  Held-out concordance, mean over 10 random 75/25 splits of each data set.\n")
data_sets <- list(
  veteran = veteran,
  lung = transform(na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")]),
                   status = status - 1),
  pbc = transform(na.omit(pbc[!is.na(pbc$trt), c("time", "status", "trt", "age", "sex",
                                                 "ascites", "hepato", "spiders", "edema",
                                                 "bili", "albumin", "alk.phos", "ast",
                                                 "platelet", "protime", "stage")]),
                  status = as.integer(status == 2))
)
settings <- list(objective = "cox", ntrees = 300, learning_rate = 0.05, max_depth = 2,
                 min_node_size = 5, subsample = 0.8, n_threads = threads)
one_split <- function(d, r) {
  set.seed(r)
  test <- sample(nrow(d)) <= round(0.25 * nrow(d))
  train <- d[!test, ]
  c_of <- function(fit) concordance(fit, newdata = d[test, ])$concordance
  cv <- do.call(quoria_cv, c(list(Surv(time, status) ~ ., train, seed = r, refit = TRUE),
                             settings))
  tune <- sample(nrow(train)) <= round(0.2 * nrow(train))
  split <- do.call(quoria, c(list(Surv(time, status) ~ ., train[!tune, ], seed = r,
                                  valid = train[tune, ], early_stopping_rounds = 30),
                             settings))
  c(coxph = c_of(coxph(Surv(time, status) ~ ., data = train)), cv = c_of(cv$model),
    split = c_of(split))
}
comparison <- t(sapply(data_sets, function(d) rowMeans(sapply(1:10, one_split, d = d))))
print(round(cbind(comparison, "cv - coxph" = comparison[, "cv"] - comparison[, "coxph"],
                  "split - coxph" = comparison[, "split"] - comparison[, "coxph"]), 3))

cat("\n== Summary (held-out rows) ==\n")
results$value <- round(results$value, 3)
print(results, row.names = FALSE)
