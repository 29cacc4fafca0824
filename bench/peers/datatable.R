# The peer request in R with data.table: read the CSV with fread (all
# threads), then the mean, standard deviation and correlation matrix of
# every column. Prints r(x1, x2) and the number of rows.
#   Rscript bench/peers/datatable.R FILE
suppressMessages(library(data.table))
setDTthreads(0)
file <- commandArgs(trailingOnly = TRUE)[1]
x <- as.matrix(fread(file, showProgress = FALSE))
means <- colMeans(x)
sds <- apply(x, 2, sd)
r <- cor(x)
cat(sprintf("%.10f %d\n", r["x1", "x2"], nrow(x)))
