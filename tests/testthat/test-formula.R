# The formula interface, factor, character and logical features, and the
# behaviour shared with other model objects (update, fitted, getCall).

test_that("formula and x/y forms give identical native models on numeric data", {
  lung <- r_lung()
  mg <- r_mgus()
  d <- cbind(data.frame(time = lung$time, status = lung$status), lung$df)
  dm <- data.frame(time = mg$time, event = mg$event, mg$x)
  same <- function(a, b) expect_identical(model_list(a), model_list(b))
  same(r_fit(Surv(time, status) ~ ., d, "cox"),
       r_fit(lung$df, survival::Surv(lung$time, lung$status), "cox"))
  same(r_fit(Surv(time, status) ~ age + sex + ph.ecog, d, "aft"),
       r_fit(lung$df[, c("age", "sex", "ph.ecog")], survival::Surv(lung$time, lung$status), "aft"))
  same(r_fit(ph.karno ~ age + wt.loss, d, "regression"),
       r_fit(lung$df[, c("age", "wt.loss")], lung$df$ph.karno, "regression"))
  same(r_fit(status ~ . - time, d, "binary"), r_fit(lung$df, lung$status, "binary"))
  same(r_fit(cbind(time / 365, status) ~ age + sex, d, "pexp"),
       r_fit(lung$df[, c("age", "sex")], cbind(lung$time / 365, lung$status), "pexp"))
  same(r_fit(Surv(time, event) ~ ., dm, "finegray", cause = "death"),
       r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray", cause = "death"))
  expect_identical(
    model_list(quoria_competing(Surv(time, event) ~ ., dm, ntrees = 5, seed = 1)),
    model_list(quoria_competing(mg$x, mg$time, mg$event, ntrees = 5, seed = 1)))
  # Transformed terms become features named as the formula writes them.
  fit <- r_fit(Surv(time, status) ~ log(age) + I(ph.karno / 10), d, "cox", ntrees = 3)
  expect_identical(fit$feature_names, c("log(age)", "I(ph.karno/10)"))
  expect_identical(predict(fit, d[1:5, ]),
                   score_model(model_list(fit), cbind(log(d$age), d$ph.karno / 10)[1:5, ]))
})

test_that("factor codes follow the levels' first-iteration leaf values", {
  set.seed(3)
  n <- 400
  grp <- sample(c("b", "d", "a", "c"), n, replace = TRUE)
  effect <- c(a = 2, b = -1, c = 0.5, d = -3)
  y <- effect[grp] + stats::rnorm(n, sd = 0.1)
  fit <- r_fit(data.frame(grp = factor(grp), z = stats::runif(n)), y, "regression", ntrees = 3)
  # Squared error: the order of the mean responses.
  expect_identical(attr(fit, "info")$features$levels$grp, c("d", "b", "c", "a"))
  # A character column gets the same codes; an ordered factor keeps its order.
  chr <- r_fit(data.frame(grp = grp, z = 1), y, "regression", ntrees = 3)
  expect_identical(attr(chr, "info")$features$levels$grp, c("d", "b", "c", "a"))
  ord <- r_fit(data.frame(grp = factor(grp, c("a", "b", "c", "d"), ordered = TRUE)), y,
               "regression", ntrees = 3)
  expect_identical(attr(ord, "info")$features$levels$grp, c("a", "b", "c", "d"))
  # With contiguous codes a depth-1 tree separates {d, b} from {c, a} in one split.
  stump <- r_fit(data.frame(grp = grp), y, "regression", ntrees = 1, max_depth = 1,
                 learning_rate = 1)
  pred <- predict(stump, data.frame(grp = c("d", "b", "c", "a")))
  expect_identical(pred[1], pred[2])
  expect_identical(pred[3], pred[4])
  expect_true(pred[1] < pred[3])
  # Logicals are 0/1.
  flag <- grp %in% c("a", "c")
  expect_identical(model_list(r_fit(data.frame(flag = flag), y, "regression")),
                   model_list(r_fit(data.frame(flag = as.numeric(flag)), y, "regression")))
  # Cox: levels with more deaths than expected get the higher codes.
  lung <- r_lung()
  sex <- factor(lung$df$sex, 1:2, c("male", "female"))
  cox <- r_fit(data.frame(sex = sex, age = lung$df$age),
               survival::Surv(lung$time, lung$status), "cox")
  expect_identical(attr(cox, "info")$features$levels$sex, c("female", "male"))
})

test_that("stored encodings survive saveRDS and apply to reordered and unseen data", {
  co <- r_colon()
  fit <- r_fit(Surv(time, status) ~ rx + sex + age + differ + extent, co, "cox", ntrees = 20)
  expect_identical(attr(fit, "info")$features$kinds,
                   c("factor", "numeric", "numeric", "factor", "character"))
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(fit, path)
  back <- readRDS(path)
  base <- predict(fit, co)
  expect_identical(predict(back, co), base)
  expect_identical(predict(back, co[, rev(names(co))]), base)
  # Character data for a factor column, factors with other level orders.
  other <- co
  other$rx <- as.character(other$rx)
  other$extent <- factor(other$extent, rev(sort(unique(other$extent))))
  expect_identical(predict(back, other), base)
  # Unseen levels are missing values, with a warning naming them.
  new <- co[1:4, ]
  new$rx <- as.character(new$rx)
  new$rx[2] <- "placebo"
  missing_rx <- co[1:4, ]
  missing_rx$rx[2] <- NA
  expect_warning(unseen <- predict(back, new),
                 "`newdata` has levels the training data did not have, treated as missing: `rx` (\"placebo\").",
                 fixed = TRUE)
  expect_identical(unseen, predict(back, missing_rx))
  expect_error(predict(back, co[, names(co) != "extent"]),
               "`newdata` lacks columns the model was trained on: `extent`.", fixed = TRUE)
  bad <- co
  bad$rx <- as.integer(bad$rx)
  expect_error(predict(back, bad), "`newdata` column `rx` must be a factor or character vector",
               fixed = TRUE)
  # The x/y form keeps the same encoding, and new data as a data frame only.
  xy <- r_fit(co[, c("rx", "sex", "age", "differ", "extent")],
              survival::Surv(co$time, co$status), "cox", ntrees = 20)
  expect_identical(model_list(xy), model_list(fit))
  expect_identical(predict(xy, co), base)
  expect_error(predict(xy, as.matrix(co[, c("sex", "age")])), "lacks columns", fixed = TRUE)
})

test_that("bad formula input fails with messages naming the argument", {
  lung <- r_lung()
  d <- cbind(data.frame(time = lung$time, status = lung$status), lung$df)
  d$grp <- factor("only")
  d$txt <- sample(c("x", "y"), nrow(d), replace = TRUE)
  cases <- list(
    list(quote(quoria(Surv(time, status) ~ 1, d, "cox")),
         "`formula` has no features on its right side: Surv(time, status) ~ 1."),
    list(quote(quoria(~ age, d, "cox")), "`formula` must have a response on its left side"),
    list(quote(quoria(Surv(time, status) ~ age, as.list(d), "cox")),
         "`data` must be a data frame, not an object of class list."),
    list(quote(quoria(Surv(time, status) ~ age, objective = "cox")), "`data` is required"),
    list(quote(quoria(Surv(time, status) ~ age + grp, d, "cox")),
         "`data` column `grp` has a single level (\"only\") in the training rows"),
    list(quote(quoria(time ~ age, d, "cox")),
         "`time` must be a Surv object or a two-column matrix of time and status"),
    list(quote(quoria(txt ~ age, d, "binary")), "`txt` must be 0/1, logical or a two-level factor"),
    list(quote(quoria(Surv(time - 400, status) ~ age, d, "cox")),
         "`Surv(time - 400, status)` must have times >= 0."),
    list(quote(quoria(Surv(time, status) ~ age, d, "cox", valid = lung$x)),
         "`valid` must be NULL or a data frame with the formula's variables"),
    list(quote(quoria(Surv(time, status) ~ age, d, "cox", valid = d[, -3])),
         "`valid` lacks columns the model was trained on: `age`."),
    list(quote(quoria(Surv(time, status) ~ age, d, "cox", n_trees = 5)),
         "unknown argument to quoria(): `n_trees`."),
    list(quote(quoria(lung$x, lung$time, "regression", 10, sample = 0.5)),
         "unknown argument to quoria(): `sample`."),
    list(quote(quoria_competing(lung$x, lung$time, lung$status, trees = 5)),
         "unknown argument to quoria_competing(): `trees`.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("fits work with update(), getCall(), formula(), fitted() and survival's type names", {
  lung <- r_lung()
  d <- cbind(data.frame(time = lung$time, status = lung$status), lung$df)
  fit <- quoria(Surv(time, status) ~ ., data = d, objective = "cox", ntrees = 8, seed = 2,
                n_threads = 2)
  expect_identical(getCall(fit)[[1]], as.name("quoria"))
  expect_identical(formula(fit), Surv(time, status) ~ age + sex + ph.ecog + ph.karno + wt.loss,
                   ignore_attr = TRUE)
  fewer <- update(fit, ntrees = 3)
  expect_length(fewer$trees, 3)
  expect_identical(fewer$trees, fit$trees[1:3])
  no_age <- update(fit, . ~ . - age)
  expect_identical(no_age$feature_names, c("sex", "ph.ecog", "ph.karno", "wt.loss"))
  expect_identical(fitted(fit), predict(fit, d, type = "response"))
  expect_identical(predict(fit, d, type = "lp"), predict(fit, d))
  expect_identical(predict(fit, d, type = "risk"), predict(fit, d, type = "response"))
  expect_error(predict(fit, d, se.fit = TRUE), "unknown argument to predict(): `se.fit`.",
               fixed = TRUE)
  expect_error(predict(fit, new_data = d), "unknown argument to predict(): `new_data`.",
               fixed = TRUE)
  xy <- r_fit(lung$x, lung$status, "binary")
  expect_identical(fitted(xy), predict(xy, lung$x, type = "response"))
  expect_identical(update(xy, seed = 1), xy)
  expect_error(formula(xy), "without a formula", fixed = TRUE)
  mg <- r_mgus()
  cr <- r_competing(mg$x, mg$time, mg$event)
  expect_identical(fitted(cr), predict(cr, mg$x, type = "response"))
  expect_error(predict(cr, mg$x, type = "lp"), "`type` \"lp\" is not available for competing risks",
               fixed = TRUE)
})

test_that("validation data in the formula form, and the stopping report of verbose", {
  lung <- r_lung()
  d <- cbind(data.frame(time = lung$time, status = lung$status), lung$df)
  half <- seq_len(nrow(d)) %% 2 == 0
  fit <- r_fit(Surv(time, status) ~ ., d[half, ], "cox", ntrees = 200, learning_rate = 0.3,
               valid = d[!half, ], early_stopping_rounds = 3)
  xy <- r_fit(lung$df[half, ], survival::Surv(lung$time, lung$status)[half], "cox",
              ntrees = 200, learning_rate = 0.3, early_stopping_rounds = 3,
              valid = list(x = lung$df[!half, ], y = survival::Surv(lung$time, lung$status)[!half]))
  expect_identical(model_list(fit), model_list(xy))
  expect_output(r_fit(Surv(time, status) ~ ., d[half, ], "cox", ntrees = 200, learning_rate = 0.3,
                      valid = d[!half, ], early_stopping_rounds = 3, verbose = TRUE),
                sprintf("quoria: stopped early after iteration %d: the validation loss did not improve for 3; best validation loss [0-9.]+ at iteration %d.",
                        length(fit$trees), fit$best_iteration))
  expect_output(r_fit(lung$x, lung$status, "binary", ntrees = 2, verbose = TRUE),
                "grew all 2 trees; no validation data, so no early stopping.", fixed = TRUE)
  expect_warning(r_fit(lung$x, lung$status, "binary", early_stopping_rounds = 5),
                 "`early_stopping_rounds` has no effect without `valid` data", fixed = TRUE)
  expect_silent(r_fit(lung$x, lung$status, "binary"))
})

test_that("the censoring level or code is reported, and doubtful codings are warned about", {
  mg <- r_mgus()
  fg <- r_fit(mg$x, survival::Surv(mg$time, mg$event), "finegray")
  expect_output(print(fg), sprintf("censoring: level \"censor\" \\(%d rows\\)", sum(mg$code == 0)))
  expect_output(print(r_competing(mg$x, mg$time, mg$code)), "censoring: code 0")
  # Alphabetical levels put "death" first: it would become censoring.
  named <- factor(c("none", "pcm", "death")[mg$code + 1])
  expect_warning(r_fit(mg$x, survival::Surv(mg$time, named), "finegray"),
                 "the first level \"death\" is taken as censoring, but level \"none\" is named like censoring",
                 fixed = TRUE)
  # No level named like censoring, and the first is the most frequent.
  vague <- factor(c("a", "pcm", "death")[mg$code + 1], c("death", "a", "pcm"))
  expect_warning(r_competing(mg$x, mg$time, vague),
                 "the first level \"death\" is taken as censoring (", fixed = TRUE)
  # A 1/2 status (survival's censored/dead coding) has no censored row.
  expect_warning(r_competing(mg$x, mg$time, pmin(mg$code, 1) + 1),
                 "no row of `status` is censored (code 0 is taken as censoring). If 1 means censored",
                 fixed = TRUE)
  expect_silent(r_competing(mg$x, mg$time, mg$event))
})

test_that("strata, cluster and offset terms, weights and offset arguments become no features", {
  d <- survival::lung[1:80, c("time", "status", "age", "sex", "inst", "ph.ecog", "wt.loss")]
  d <- d[stats::complete.cases(d), ]
  d$w <- seq_len(nrow(d)) / 10
  d$grp <- factor(c("b", "a", "c")[d$ph.ecog + 1], c("c", "b", "a"))
  frame <- function(...) quoria:::formula_frame(match.call(), parent.frame())
  # coxph() combines several strata() terms as strata(..., shortlabel = TRUE).
  both <- with(d, survival::strata(survival::strata(sex), survival::strata(grp),
                                   shortlabel = TRUE))
  glm_offset <- stats::glm(status ~ age + offset(log(age)) + offset(wt.loss / 100),
                           offset = ph.ecog, data = d)$offset
  cases <- list(
    list(fr = frame(formula = Surv(time, status) ~ age + strata(sex), data = d),
         x = "age", strata = with(d, survival::strata(sex))),
    list(fr = frame(formula = Surv(time, status) ~ strata(sex, grp) + age + wt.loss, data = d),
         x = c("age", "wt.loss"), strata = with(d, survival::strata(sex, grp))),
    list(fr = frame(formula = Surv(time, status) ~ survival::strata(sex) + age + strata(grp),
                    data = d),
         x = "age", strata = both),
    list(fr = frame(formula = Surv(time, status) ~ strata(grp, na.group = TRUE) + age, data = d),
         x = "age", strata = with(d, survival::strata(grp, na.group = TRUE))),
    list(fr = frame(formula = Surv(time, status) ~ age + offset(log(age)) +
                      offset(wt.loss / 100), data = d, offset = ph.ecog),
         x = "age", offset = glm_offset),
    list(fr = frame(formula = Surv(time, status) ~ age + sex, data = d, weights = w),
         x = c("age", "sex"), weights = d$w),
    list(fr = frame(formula = Surv(time, status) ~ age + cluster(inst), data = d,
                    weights = 1 / age),
         x = "age", weights = 1 / d$age, id = d$inst),
    # `.` stands for none of the columns the extras use.
    list(fr = frame(formula = Surv(time, status) ~ . + strata(sex) + cluster(inst) +
                      offset(log(age)), data = d, weights = w),
         x = c("ph.ecog", "wt.loss", "grp"), strata = with(d, survival::strata(sex)),
         offset = log(d$age), weights = d$w, id = d$inst),
    list(fr = frame(formula = Surv(time, status) ~ ., data = d[names(d) != "grp"], weights = w,
                    offset = log(wt.loss + 100)),
         x = c("age", "sex", "inst", "ph.ecog"), weights = d$w, offset = log(d$wt.loss + 100))
  )
  for (case in cases) {
    expect_identical(names(case$fr$x), case$x)
    expect_identical(case$fr$info$feature_vars, case$x)
    for (el in c("strata", "offset", "weights", "id")) {
      expect_identical(case$fr[[el]], case[[el]])
    }
  }
  # Without the special terms the features are the same columns, and new
  # data (poly() included) get them through the stored terms.
  fr <- frame(formula = Surv(time, status) ~ poly(age, 2) + strata(sex) + wt.loss +
                cluster(inst) + offset(ph.ecog), data = d)
  plain <- frame(formula = Surv(time, status) ~ poly(age, 2) + wt.loss, data = d)
  expect_identical(fr$x, plain$x)
  expect_equal(quoria:::formula_features(d[1:5, ], fr$info), plain$x[1:5, ], tolerance = 1e-12)
  expect_identical(r_fit(Surv(time, status) ~ age + strata(sex) + offset(log(age)), d, "cox",
                         ntrees = 3)$feature_names, "age")
  # A cluster() term gives the subject ids, never a feature.
  expect_identical(r_fit(Surv(time, status) ~ age + cluster(inst), d[!is.na(d$inst), ], "cox",
                         ntrees = 3)$feature_names, "age")
})

test_that("subset and na.action drop the same rows from every part of the frame", {
  d <- survival::lung[1:80, c("time", "status", "age", "sex", "inst", "wt.loss")]
  d$w <- seq_len(nrow(d)) / 10
  d$sex[3] <- NA
  d$w[5] <- NA
  d$inst[9] <- NA
  frame <- function(...) quoria:::formula_frame(match.call(), parent.frame())
  parts <- c("x", "y", "weights", "offset", "strata", "id")
  sub <- frame(formula = Surv(time, status) ~ age + strata(sex) + offset(wt.loss) +
                 cluster(inst), data = d, weights = w, subset = age > 60, na.action = na.omit)
  keep <- d$age > 60 & stats::complete.cases(d)
  kept <- frame(formula = Surv(time, status) ~ age + strata(sex) + offset(wt.loss) +
                  cluster(inst), data = d[keep, ], weights = w)
  expect_identical(sub[parts], kept[parts])
  expect_identical(levels(sub$strata), c("sex=1", "sex=2"))
  # na.pass keeps the rows and their missing values; a missing offset is an error.
  all_rows <- frame(formula = Surv(time, status) ~ age + strata(sex) + cluster(inst), data = d,
                    weights = w)
  expect_identical(all_rows$weights, d$w)
  expect_identical(which(is.na(all_rows$strata)), 3L)
  expect_identical(all_rows$id, d$inst)
  expect_error(frame(formula = Surv(time, status) ~ age + offset(wt.loss), data = d),
               "`offset(wt.loss)` must be finite; it is NA in row 1 of `data` and 5 other rows.",
               fixed = TRUE)
  expect_error(frame(formula = Surv(time, status) ~ age, data = d, offset = log(age - 40)),
               "`offset` must be finite; it is -Inf in row 74 of `data`.", fixed = TRUE)
  expect_error(frame(formula = Surv(time, status) ~ age, data = d, weights = w[1:5]),
               "`weights` must have one value per row of `data` (80); it has 5.", fixed = TRUE)
  expect_error(frame(formula = Surv(time, status) ~ age + offset(sex > 1), data = d),
               "`offset(sex > 1)` must be a numeric vector, not an object of class logical.",
               fixed = TRUE)
})

test_that("refused special terms are named before anything evaluates them", {
  d <- survival::lung
  cases <- list(
    list(quote(age + tt(age)),
         "`formula` has a tt() term; quoria does not support time-transformed covariates: tt(age)."),
    list(quote(age + frailty(inst)),
         "`formula` has a frailty() term; quoria does not support random effects (frailties): frailty(inst)."),
    list(quote(age + survival::frailty.gaussian(inst)),
         "`formula` has a frailty.gaussian() term; quoria does not support random effects (frailties): frailty.gaussian(inst)."),
    list(quote(pspline(age) + sex),
         "`formula` has a pspline() term; quoria does not support penalised splines: pspline(age). Trees need no spline basis: give the variable itself."),
    list(quote(ridge(age, wt.loss)),
         "`formula` has a ridge() term; quoria does not support ridge penalties: ridge(age, wt.loss). Trees need no penalty"),
    list(quote(age * strata(sex)),
         "`formula` has strata(sex) in the interaction age:strata(sex); quoria takes strata() and cluster() only as terms of their own."),
    list(quote(age + cluster(inst):sex),
         "`formula` has cluster(inst) in the interaction cluster(inst):sex"),
    list(quote(age + strata()), "`formula` has a strata() term without variables: strata().")
  )
  for (case in cases) {
    form <- eval(call("~", quote(Surv(time, status)), case[[1]]))
    expect_error(quoria(form, d, "cox"), case[[2]], fixed = TRUE)
  }
})

test_that("offset, strata and weights are rebuilt on new data", {
  d <- survival::lung[1:80, c("time", "status", "age", "sex", "inst", "wt.loss")]
  d <- d[stats::complete.cases(d), ]
  d$w <- seq_len(nrow(d))
  frame <- function(...) quoria:::formula_frame(match.call(), parent.frame())
  fr <- frame(formula = Surv(time, status) ~ age + strata(sex, inst) + offset(log(age)) +
                cluster(inst), data = d, weights = 2 * w, offset = wt.loss / 10)
  extras <- quoria:::formula_extras(d, fr$info)
  expect_identical(extras, list(offset = fr$offset, strata = fr$strata, weights = fr$weights))
  # survival pads the second variable's labels to a width set by the values
  # present; without the padding one new row gets its training label.
  expect_identical(levels(fr$strata),
                   gsub(" +(, |$)", "\\1", levels(with(d, survival::strata(sex, inst)))))
  for (k in c(1L, 7L, nrow(d))) {
    one <- quoria:::formula_extras(d[k, ], fr$info, which = "strata")
    expect_identical(as.character(one$strata), as.character(fr$strata[k]))
  }
  # A character column on new data keeps the training labels "inst=3".
  chr <- d
  chr$inst <- as.character(chr$inst)
  expect_identical(as.character(quoria:::formula_extras(chr, fr$info)$strata),
                   as.character(fr$strata))
  parts <- quoria:::formula_data(d[1:4, ], fr$info)
  expect_identical(names(parts), c("x", "y", "offset", "strata", "weights"))
  expect_identical(parts$weights, 2 * d$w[1:4])
  # Only the variables of what is asked for are required.
  expect_error(quoria:::formula_extras(d[, names(d) != "inst"], fr$info),
               "`newdata` lacks columns the model was trained on: `inst`.", fixed = TRUE)
  expect_error(quoria:::formula_data(d[, names(d) != "w"], fr$info, "valid"),
               "`valid` lacks columns the model was trained on: `w`.", fixed = TRUE)
  expect_identical(quoria:::formula_extras(d[1:3, c("age", "wt.loss")], fr$info,
                                           which = "offset")$offset, fr$offset[1:3])
  # Models saved before these were taken have none.
  old <- fr$info[c("terms", "response", "feature_vars", "response_vars")]
  expect_identical(quoria:::formula_extras(d, old),
                   list(offset = NULL, strata = NULL, weights = NULL))
  # Values given to the fit (as do.call() passes them) cannot be rebuilt.
  by_value <- quoria:::formula_frame(as.call(list(quote(f), formula = Surv(time, status) ~ age,
                                                  data = quote(d), weights = d$w)),
                                     environment())
  expect_identical(by_value$weights, d$w)
  expect_error(quoria:::formula_extras(d, by_value$info),
               "the model's `weights` was given as values rather than computed from columns of `data`, so it cannot be computed for `newdata`.",
               fixed = TRUE)
  expect_null(quoria:::formula_extras(d, by_value$info, which = "offset")$offset)
})
