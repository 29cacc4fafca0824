// Whole requests made from bytes, and what every request must satisfy.
//
// decode_request turns any byte string into a small request (0 to 6 analysis
// variables, 0 to 50 observations, values from a table of hard cases, random
// frequency and weight variables, block hints, allocator policies, variance
// codes, reading modes and read failures); check_request runs it through the
// module and lists every broken rule. The fuzz target and the replay of the
// committed inputs share both, so a crash the fuzzer found stays a test.
//
// The rules check_request applies to one request:
//  (1) the host survives it and is ready for the next one: no leak, no
//      overrun, no view open, no block held, the floating-point state as
//      before (trust_support.h);
//  (2) the step ends only as the case allows: returned; aborted only for a
//      variance code the module does not list; a read error only where the
//      case fails a read and ends the step; a floating-point exception only
//      as an overflow and only when the case holds values beyond 1e100;
//      never a host error, and the host notes no other error;
//  (3) the block requests start at the hint's magnitude (or its largest
//      halving that fits 32 bits), each asks for half the rows of the one
//      before and at least 2, the policy refused all but the last, which was
//      granted unless halving could go no further, and the grant decides the
//      pass;
//  (4) the counts of skipped observations in messages 3 and 4 and the reason
//      for a result of 108 are those of the case's data;
//  (5) on result 0 the statistics are well formed: finite means, standard
//      deviations >= 0, the divisor the variance code gives, finite
//      correlations with a diagonal of 1 or 0 (0 with its whole row and
//      column), |r| <= 1 + 1e-12 plus what rounding of the one-pass
//      correction can add for the data at hand, and a standard deviation of
//      exactly 0 for a constant variable; for data of small integers and
//      quarters the statistics also agree with a plain two-pass computation
//      in extended precision, within the same rounding allowance;
//  (6) the same request read in another reading mode, with the fetch path
//      switched, gives the same outcome bit for bit.
#ifndef MOXDREL_TESTS_TRUST_REQUEST_CASE_H
#define MOXDREL_TESTS_TRUST_REQUEST_CASE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace moxdrel_trust {

struct RequestCase {
  std::vector<std::string> columns;   // the data set's variables
  std::vector<double> rows;           // row-major, columns.size() per row
  uint64_t nobs = 0;
  zol::DataSetOptions options;
  zol::CsscpRequest request;
  int32_t block_hint = 4096;
  zol::AllocatorPolicy policy;
};

RequestCase decode_request(const uint8_t* data, std::size_t size);

// The case in a few lines, for a failure message.
std::string describe(const RequestCase& c);

// Runs `c` (twice, for rule 6) in `host` through `module` and returns one
// line per broken rule; empty when all hold. Adds and removes its own data
// set and leaves the host's block hint and allocator policy at their
// defaults.
std::vector<std::string> check_request(zol::Host& host, zol::Module& module,
                                       const RequestCase& c);

}  // namespace moxdrel_trust

#endif  // MOXDREL_TESTS_TRUST_REQUEST_CASE_H
