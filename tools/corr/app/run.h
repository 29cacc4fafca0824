// One run of zolcorr: read the CSV file into a host data set, attach the
// module, run the request as a host step and write the results.
#ifndef ZOLCORR_RUN_H
#define ZOLCORR_RUN_H

#include "app/options.h"

namespace zolcorr {

// Returns the exit status for a request that ran (0, 1, 70 or 73); throws
// ToolError for everything that stops the run before or after it.
int run(const Options& options);

// What the run was doing last ("reading the data", "writing the results",
// ...), for a message about a failure that carries no text of its own.
const char* run_phase();

}  // namespace zolcorr

#endif  // ZOLCORR_RUN_H
