// The peer request in nodejs-polars: read the CSV (POLARS_MAX_THREADS
// threads, all by default), then the mean, standard deviation and the
// correlation of every pair of columns. Prints r(x1, x2) and the number of
// rows.
//   NODE_PATH=build/peers/node_modules node bench/peers/polars_corr.js FILE
const pl = require("nodejs-polars");

const frame = pl.readCSV(process.argv[2]);
const columns = frame.columns;
const means = frame.mean();
const sds = frame.std();
const pairs = [];
for (let i = 0; i < columns.length; i++) {
  for (let j = 0; j <= i; j++) {
    pairs.push(pl.pearsonCorr(columns[i], columns[j]).alias(`${i}_${j}`));
  }
}
const r = frame.select(...pairs);
const x1 = columns.indexOf("x1");
const x2 = columns.indexOf("x2");
const r12 = r.getColumn(`${Math.max(x1, x2)}_${Math.min(x1, x2)}`).get(0);
console.log(`${r12.toFixed(10)} ${frame.height}`);
