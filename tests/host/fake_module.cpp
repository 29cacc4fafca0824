// A small module for the host's loader and request tests. It attaches the
// way the real module does and answers compute_csscp with values that show
// how the host laid the request out:
//   means[i]  = the i-th analysis variable number
//   *nobs     = first frequency variable number + 100 * frequency list length
//   *sumwt    = first weight variable number + 100 * weight list length
//   csscp[k]  = k, stddevs[i] = i, obs_values[i] = -i
// and does one more thing chosen by vardef (see fake_compute), crashing
// among them.
// Built three ways: as is, with FAKE_BAD_TAG (a wrong image tag) and with
// FAKE_NO_MAIN (no mcn_main export).
#include "moxdrel/image_info.h"
#include "moxdrel/messages.h"
#include "hostcall/host_calls.h"

using namespace moxdrel;

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

int32_t MOXDREL_CDECL fake_init();
int32_t MOXDREL_CDECL fake_term();
int32_t MOXDREL_CDECL fake_compute(DataSet*, VariableLists*, int32_t, int32_t,
                                   int32_t, int32_t, double*, double*, double*,
                                   double*, const char*, double*, double*,
                                   double*, double*);

ModuleDescriptor descriptor = {0xFFFF0000u, 1024, 1024, {'f', 'a', 'k', 'e', ' ', ' ', ' ', ' '},
                               0, &fake_init, 1, 1, 2, 15, 0};
ModuleDescriptor* descriptors[2] = {&descriptor, nullptr};

ImageInformation image = {
#if defined(FAKE_BAD_TAG)
    "ZOL_Image_Informatiom=",
#else
    "ZOL_Image_Information=",
#endif
    kImageMagic, 8, "1.00", "fake", "Jan 01 2000", descriptors, "none", "001",
    {}, &fake_term, &fake_compute};

int32_t MOXDREL_CDECL fake_init() {
  return host_register(kRegistrationCode, image.registration, g_attach_value);
}

int32_t MOXDREL_CDECL fake_term() { return host_unregister(kRegistrationCode); }

double first_and_count(const VariableList& list) {
  return (list.var_count > 0 ? list.var_numbers[0] : 0) + 100.0 * list.var_count;
}

int32_t MOXDREL_CDECL fake_compute(DataSet* dataset, VariableLists* var_lists,
                                   int32_t analysis_list, int32_t freq_list,
                                   int32_t weight_list, int32_t uncorrected,
                                   double* csscp, double* means,
                                   double* stddevs, double* obs_values,
                                   const char* vardef, double* divisor,
                                   double* sumwt, double* nobs,
                                   double* stats) {
  const VariableList& analysis = var_lists->lists[analysis_list];
  const VariableList& freq = var_lists->lists[freq_list];
  const VariableList& weight = var_lists->lists[weight_list];
  const int32_t nvar = analysis.var_count;
  for (int32_t i = 0; i < nvar; ++i) {
    means[i] = analysis.var_numbers[i];
    stddevs[i] = i;
    obs_values[i] = -i;
  }
  for (int32_t k = 0; k < nvar * (nvar + 1) / 2; ++k) csscp[k] = k;
  *nobs = first_and_count(freq);
  *sumwt = first_and_count(weight);

  // BLOCK: ask for a block of 64 observations and give it back.
  if (same(vardef, "BLOCK")) {
    const int32_t ncols =
        nvar + (freq.var_count > 0 ? 1 : 0) + (weight.var_count > 0 ? 1 : 0);
    host_free(host_alloc(uint32_t(ncols) * 8u * 64u));
  }
  // OVERRUN: write one double past means.
  if (same(vardef, "OVERRUN")) means[nvar] = 1.0;
  // STATS: fill the summary when there is one.
  if (same(vardef, "STATS") && stats != nullptr) {
    for (int32_t i = 0; i < 6; ++i) stats[i] = i + 1;
  }
  // DIVISOR: 2 + uncorrected.
  if (same(vardef, "DIVISOR")) *divisor = 2.0 + uncorrected;
  // LEAK: keep a block.
  if (same(vardef, "LEAK")) host_alloc(16);
  // MESSAGE: message 5 naming the data set.
  if (same(vardef, "MESSAGE")) {
    char item11[10];
    DataSetName item12;
    host_dataset_info(dataset, kItemLibraryName, item11);
    host_dataset_info(dataset, kItemDataSetName, &item12);
    host_message(kMessageGroup, kMsgNoObservations, item11,
                 int32_t(item12.length), item12.text);
  }
  // ABORT: what the module does with a vardef it does not know.
  if (same(vardef, "ABORT")) {
    host_print("ERROR: impossible vardef, was %8s.", vardef);
    host_abort(9999, -1);
  }
  // SEGV: a store to address 16, in the unmapped first page (not through
  // a null pointer, which the sanitizer build would report first); ILL: an
  // undefined instruction.
  if (same(vardef, "SEGV")) {
    volatile int32_t* volatile nowhere =
        reinterpret_cast<volatile int32_t*>(uintptr_t(16));
    *nowhere = 1;
  }
  if (same(vardef, "ILL")) __builtin_trap();
  return same(vardef, "REJECT") ? kResultNoResult : kResultOk;
}

}  // namespace

#if defined(FAKE_NO_MAIN)
FAKE_EXPORT void* MOXDREL_CDECL mcn_mian(HostServices* services,
                                         int32_t attach_value) {
#else
FAKE_EXPORT void* MOXDREL_CDECL mcn_main(HostServices* services,
                                         int32_t attach_value) {
#endif
  g_host_services = services;
  g_attach_value = attach_value;
  return &image;
}
