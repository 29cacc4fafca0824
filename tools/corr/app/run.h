// One run of zolcorr: read the CSV file into a host data set, attach the
// module, run the request as a host step and write the results.
#ifndef ZOLCORR_RUN_H
#define ZOLCORR_RUN_H

#include "app/console.h"
#include "app/options.h"

namespace zolcorr {

// Returns the exit status for a run whose requests ran (0, 1, 70 or 73);
// throws ToolError for everything that stops the run before or after them.
// Says its notes, warnings and the requests' accounts on `console`, and
// keeps the console's phase up to date.
int run(const Options& options, Console& console);

}  // namespace zolcorr

#endif  // ZOLCORR_RUN_H
