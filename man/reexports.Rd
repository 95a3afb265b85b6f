\docType{import}
\name{reexports}
\alias{reexports}
\alias{Surv}
\alias{concordance}
\title{Objects Exported from Other Packages}
\description{
  These objects are imported from \pkg{survival} and exported again so that
  formulas and measures work with only quoria attached:
  \describe{
    \item{survival}{\code{\link[survival]{Surv}},
      \code{\link[survival]{concordance}}}
  }
}
\keyword{internal}
