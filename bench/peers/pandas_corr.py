"""The peer request in pandas: read the CSV with the C parser (one thread),
then the mean, standard deviation and correlation matrix of every column.
Prints r(x1, x2) and the number of rows.

    python3 bench/peers/pandas_corr.py FILE
"""
import sys

import pandas as pd

frame = pd.read_csv(sys.argv[1], engine="c")
means = frame.mean()
sds = frame.std()
r = frame.corr()
print(f"{r.loc['x1', 'x2']:.10f} {len(frame)}")
