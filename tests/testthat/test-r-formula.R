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
    model_list(quoria_competing(Surv(time, event) ~ ., dm, ntrees = 5, seed = 1))$fits,
    model_list(quoria_competing(mg$x, mg$time, mg$event, ntrees = 5, seed = 1))$fits)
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
    list(quote(quoria(Surv(time, status) ~ age + offset(sex), d, "cox")),
         "`formula` has offset() terms"),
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
