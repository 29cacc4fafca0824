// Prints every output of a fixed set of requests as hexadecimal bit patterns,
// one line per value. The cross-check runs it from each build (-O0, -O2,
// Windows under Wine) and requires identical output: the module's results
// must not depend on the optimiser or the platform.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// Portable data: only the generator's raw 32-bit output is used, so every
// standard library makes the same numbers.
class Source {
 public:
  explicit Source(uint32_t seed) : gen_(seed) {}
  // It keeps the top 27 of the 32 bits and scales by 2^-27. The result lies in [0, 1) and is exact
  // in a double, so no library distribution is involved.
  double uniform() { return (gen_() >> 5) * (1.0 / 134217728.0); }  // [0, 1)
  double spread(double offset, double scale) {
    // The sum of three uniforms less 1.5 is centred on 0 within (-1.5, 1.5) and bell-shaped, then
    // scaled and shifted.
    return offset + scale * (uniform() + uniform() + uniform() - 1.5);
  }

 private:
  std::mt19937 gen_;
};

// One line per element: the name, the index and the 16 hex digits of the value.
void print_values(const char* what, const std::vector<double>& v) {
  for (size_t i = 0; i < v.size(); i++) {
    std::printf("%s[%zu] %016" PRIx64 "\n", what, i, bits(v[i]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // An optional first argument names the module file, so one build of this program can load
  // another build's module.
  const char* path = argc > 1 ? argv[1] : MOXDREL_MODULE_PATH;
  zol::Host host;
  zol::Module module(host, path);

  struct Shape {
    const char* name;
    int nvar, nobs;
    double offset, scale;
    bool freq, weight, uncorrected;
    int32_t block_rows;
    const char* vardef;
  };
  const Shape shapes[] = {
      {"plain", 4, 500, 0, 1, false, false, false, 4096, "DF"},
      {"offset", 6, 700, 1e6, 1e-2, false, false, false, 128, "DF"},
      {"freq", 5, 600, 10, 3, true, false, false, 64, "N"},
      {"weight", 5, 600, -3, 2, false, true, false, 4096, "WDF"},
      {"both", 8, 900, 1e4, 5, true, true, false, 100, "WGT"},
      {"uncorrected", 3, 300, 1, 1, true, true, true, 16, "DF"},
      {"single", 7, 400, 1e3, 1, true, true, false, 1, "WDF"},
      {"single-plain", 4, 300, 0, 1, false, false, false, 0, "DF"},
      {"wide", 40, 200, 5, 2, true, false, false, 4096, "DF"},
  };

  // One source serves every shape in turn, so each shape's data depends on the shapes before it.
  // Reordering or resizing a shape changes the data of every later shape.
  Source src(20261214);
  for (const Shape& s : shapes) {
    std::vector<std::string> names;
    for (int k = 0; k < s.nvar; k++) names.push_back("v" + std::to_string(k));
    names.push_back("f");
    names.push_back("w");
    std::vector<double> rows;
    for (int i = 0; i < s.nobs; i++) {
      const double common = src.spread(0, 1);
      for (int k = 0; k < s.nvar; k++) {
        double v = s.offset + s.scale * (src.spread(0, 1) + 0.2 * k * common);
        // About 1% of the values are NaN.
        if (src.uniform() < 0.01) v = std::nan("");
        rows.push_back(v);
      }
      // Frequencies are an integer from 0 to 3 plus a fraction. About 2% of the weights are 0; the
      // test and the weight value each take a separate draw.
      rows.push_back(std::floor(src.uniform() * 4) + src.uniform());
      rows.push_back(src.uniform() < 0.02 ? 0.0 : src.uniform() * 3);
    }
    moxdrel::DataSet* ds = host.add_dataset("WORK", s.name, names, rows);
    zol::CsscpRequest request;
    // Only the first nvar names are variables; f and w are always columns but are named in the
    // request only when the shape asks for them.
    request.variables.assign(names.begin(), names.begin() + s.nvar);
    if (s.freq) request.freq = "f";
    if (s.weight) request.weight = "w";
    request.uncorrected = s.uncorrected;
    request.vardef = s.vardef;
    host.set_block_rows(s.block_rows);
    const zol::CsscpOutcome out = host.run_csscp(module, ds, request);

    // A missing result prints as -1.
    std::printf("== %s pass=%s block_rows=%d result=%d\n", s.name,
                zol::to_string(out.pass), out.block_rows,
                out.result ? *out.result : -1);
    for (const auto& m : out.messages) {
      std::printf("message %d", m.number);
      for (int32_t c : m.counts) std::printf(" %d", c);
      std::printf("\n");
    }
    std::printf("nobs %016" PRIx64 "\nsumwt %016" PRIx64 "\ndivisor %016" PRIx64 "\n",
                bits(out.nobs), bits(out.sumwt), bits(out.divisor));
    print_values("mean", out.means);
    print_values("stddev", out.stddevs);
    print_values("root", out.obs_values);
    print_values("corr", out.csscp);
    // The summary is copied into a vector for printing, and printed only when present.
    if (out.stats) print_values("stats", {out.stats->begin(), out.stats->end()});
  }
  // Always 0: the cross-check judges the printed output, not the exit status.
  return 0;
}
