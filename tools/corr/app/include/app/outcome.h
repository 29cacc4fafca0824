// The bridge between the stand-in host's types and the tool's report.
#ifndef ZOLCORR_OUTCOME_H
#define ZOLCORR_OUTCOME_H

#include <string>

#include "host/host.h"
#include "report/report.h"

namespace zolcorr {

constexpr char kLibrary[] = "CSV";

// The data set's member name for an input: the file's name without its
// directory and last extension, upper-cased, with every character other
// than a letter, digit or underscore replaced by '_', a leading '_' before a
// digit, at most 32 characters; "STDIN" for standard input ("-").
std::string data_set_name(const std::string& input);

// The host's request for the columns and settings a run wants.
zol::CsscpRequest host_request(const RequestSpec& wanted);

// Fills the outcome's part of `report` (everything below "How the step
// went"); the request's part must be filled already, since the number of
// variables decides the matrix's shape. The statistics are kept only when
// the request returned 0; the divisor also when the module wrote it; stats
// whenever the module wrote them. The packed correlation matrix is moved
// out of `outcome` into the report.
void fill_report(Report& report, zol::CsscpOutcome& outcome);

// The one-line error for a step the host ended, with a hint on what to do
// when the step ended on an overflow (StepResult::overflow).
std::string step_end_message(const Report& report);

}  // namespace zolcorr

#endif  // ZOLCORR_OUTCOME_H
