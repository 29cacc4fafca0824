// The host's routines called from a stack aligned only to 4 bytes, as a
// Windows module (the DLL in the host's own loader) may call them: every
// routine the module reaches, through the service table, the message entry
// and the records, realigns the stack on entry (ZOL_MODULE_ENTRY), so a
// session of calls gives the same as from a 16-byte aligned stack. Without
// the realignment the host's SSE spills (movaps to the stack) fault.
#include "tests/host/host_test_util.h"

#if defined(__i386__)

// Calls `fn` with EAX = vector, EDX = slot and the `count` words of `args`
// pushed as cdecl pushes them, from a stack pointer that is `skew` bytes
// past a multiple of 16 at the call. The _double name returns st(0).
extern "C" uint32_t zol_skewed_call(const void* fn, int32_t vector,
                                    int32_t slot, const uint32_t* args,
                                    int32_t count, int32_t skew)
    __asm__("zol_skewed_call");
extern "C" double zol_skewed_call_double(const void* fn, int32_t vector,
                                         int32_t slot, const uint32_t* args,
                                         int32_t count, int32_t skew)
    __asm__("zol_skewed_call_double");
#if defined(_WIN32)
#define ZOL_FUNCTION_TYPE(symbol)
#else
#define ZOL_FUNCTION_TYPE(symbol) ".type " symbol ", @function\n"
#endif
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl zol_skewed_call\n"
    ".globl zol_skewed_call_double\n"
    ZOL_FUNCTION_TYPE("zol_skewed_call")
    ZOL_FUNCTION_TYPE("zol_skewed_call_double")
    "zol_skewed_call:\n"
    "zol_skewed_call_double:\n\t"
    "push %ebp\n\t"
    "mov %esp, %ebp\n\t"
    "push %esi\n\t"
    "push %edi\n\t"
    "push %ebx\n\t"
    "mov %esp, %ebx\n\t"
    "mov 20(%ebp), %esi\n\t"
    "mov 24(%ebp), %ecx\n\t"
    "lea 0(,%ecx,4), %eax\n\t"
    "sub %eax, %esp\n\t"
    "and $-16, %esp\n\t"
    "sub $16, %esp\n\t"
    "add 28(%ebp), %esp\n\t"
    "xor %edi, %edi\n"
    "1:\n\t"
    "cmp %ecx, %edi\n\t"
    "jge 2f\n\t"
    "mov (%esi,%edi,4), %eax\n\t"
    "mov %eax, (%esp,%edi,4)\n\t"
    "inc %edi\n\t"
    "jmp 1b\n"
    "2:\n\t"
    "mov 12(%ebp), %eax\n\t"
    "mov 16(%ebp), %edx\n\t"
    "call *8(%ebp)\n\t"
    "mov %ebx, %esp\n\t"
    "pop %ebx\n\t"
    "pop %edi\n\t"
    "pop %esi\n\t"
    "pop %ebp\n\t"
    "ret\n");
#undef ZOL_FUNCTION_TYPE

namespace zol_test {
namespace {

uint32_t word(const void* p) { return static_cast<uint32_t>(
    reinterpret_cast<uintptr_t>(p)); }

class StackAlignmentTest : public HostTest,
                           public ::testing::WithParamInterface<int32_t> {
 protected:
  // The routine in `slot` of `vector`, called from the skewed stack.
  uint32_t service(int32_t vector, int32_t slot,
                   std::vector<uint32_t> args) {
    host.services()->used[vector] = 1;
    const void* fn = host.services()->vectors[vector]->slots[slot];
    return zol_skewed_call(fn, vector, slot, args.data(),
                           int32_t(args.size()), GetParam());
  }
  uint32_t record(const void* fn, std::vector<uint32_t> args) {
    return zol_skewed_call(fn, 0, 0, args.data(), int32_t(args.size()),
                           GetParam());
  }
};

TEST_P(StackAlignmentTest, ASessionOfCallsGivesTheSameFromAnyAlignment) {
  DataSet* ds = host.add_dataset("WORK", "SKEW", {"a", "b"},
                                 {1.5, 2.5, -3.25, 4.0});
  uint8_t area[16] = {};
  EXPECT_EQ(service(kVectorRegistration, kSlotRegister,
                    {9, word(area), 7}),
            0u);
  EXPECT_EQ(service(kVectorPrint, kSlotPrint,
                    {word("[%-6s]"), word("text")}),
            0u);
  char item11[10];
  DataSetName item12;
  EXPECT_EQ(service(kVectorDataSet, kSlotDataSetInfo,
                    {word(ds), kItemLibraryName, word(item11)}),
            0u);
  EXPECT_EQ(service(kVectorDataSet, kSlotDataSetInfo,
                    {word(ds), kItemDataSetName, word(&item12)}),
            0u);
  service(kVectorMessages, kSlotMessage,
          {uint32_t(kMessageGroup), uint32_t(kMsgNoObservations),
           word(item11), uint32_t(item12.length), word(item12.text)});
  int32_t found = 0;
  EXPECT_EQ(service(kVectorDataSet, kSlotFindVariable,
                    {word(ds), word("B"), 1, word(&found), 0}),
            0u);
  EXPECT_EQ(found, 2);

  // A view and reads through the records' routines.
  ObservationView* view = nullptr;
  double dest = 0;
  double block[2] = {};
  EXPECT_EQ(service(kVectorDataSet, kSlotViewOpen, {word(ds), 2, word(&view)}),
            0u);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(service(kVectorDataSet, kSlotViewAdd,
                    {word(view), 2, 0, word(&dest), 8, 8, 0, 0}),
            0u);
  EXPECT_EQ(service(kVectorDataSet, kSlotViewAdd,
                    {word(view), 1, 8, 0, 8, 8, 0, 0}),
            0u);
  EXPECT_EQ(service(kVectorDataSet, kSlotViewReady, {word(view)}), 0u);
  ReadRecord read = read_record_for(ds);
  read.flags = kReadFlagDirect;
  read.request = kReadRequestNext;
  EXPECT_EQ(record(reinterpret_cast<const void*>(ds->routines->read_op),
                   {word(&read)}),
            0u);
  ASSERT_NE(read.delivered, nullptr);
  EXPECT_EQ(service(kVectorReadNotify, kSlotReadNotify, {word(&read), 0, 1}),
            0u);
  view->mover_obs = ds->current;
  view->mover_base = block;
  record(reinterpret_cast<const void*>(view->mover->run), {word(view->mover)});
  EXPECT_EQ(dest, 2.5);
  EXPECT_EQ(block[1], 1.5);
  ReadRecord next = read_record_for(ds);
  EXPECT_EQ(service(kVectorDataSet, kSlotReadNext, {word(&next)}), 0u);
  EXPECT_EQ(service(kVectorDataSet, kSlotViewFetch,
                    {word(view), word(block)}),
            0u);
  EXPECT_EQ(dest, 4.0);
  EXPECT_EQ(block[1], -3.25);
  EXPECT_EQ(service(kVectorDataSet, kSlotViewClose, {word(view)}), 0u);

  // Arithmetic: a double comes back in st(0), one goes in as two words.
  double x[3] = {0.5, 0.25, 2.0};
  double y[3] = {1.0, 1.0, 1.0};
  double product[3] = {};
  double packed[6] = {};
  host.services()->used[kVectorHostInfo] = 1;
  const uint32_t vsum_args[] = {word(x), 3};
  EXPECT_EQ(zol_skewed_call_double(
                host.services()->vectors[kVectorHostInfo]->slots[kSlotVsum],
                kVectorHostInfo, kSlotVsum, vsum_args, 2, GetParam()),
            2.75);
  EXPECT_EQ(service(kVectorHostInfo, kSlotBlockRows, {}),
            uint32_t(zol::kDefaultBlockRows));
  EXPECT_EQ(service(kVectorVectorOps, kSlotVmul,
                    {word(product), word(x), word(x), 3}),
            0u);
  EXPECT_EQ(product[2], 4.0);
  const double alpha = 2.0;
  uint32_t alpha_words[2];
  std::memcpy(alpha_words, &alpha, 8);
  EXPECT_EQ(service(kVectorVectorOps, kSlotVaxpy,
                    {word(y), word(x), 3, alpha_words[0], alpha_words[1]}),
            0u);
  EXPECT_EQ(y[2], 5.0);
  EXPECT_EQ(service(kVectorHostInfo, kSlotPackedRank1,
                    {word(x), 3, alpha_words[0], alpha_words[1],
                     word(packed)}),
            0u);
  EXPECT_EQ(packed[5], 8.0);

  // The allocator hook.
  HostAllocator* allocator = host.services()->allocator;
  void* block64 = reinterpret_cast<void*>(
      record(reinterpret_cast<const void*>(allocator->allocate),
             {word(allocator), 64, uint32_t(kAllocFlags)}));
  ASSERT_NE(block64, nullptr);
  EXPECT_EQ(record(reinterpret_cast<const void*>(allocator->release),
                   {word(allocator), word(block64), 0, 4}),
            0u);

  // A slot the host does not serve, and the end of a step.
  EXPECT_EQ(service(100, 5, {}), 1u);
  const zol::StepResult r =
      host.run_step([&] { service(kVectorMessages, kSlotAbort, {9999, ~0u}); });
  EXPECT_EQ(r.end, zol::StepEnd::aborted);
  EXPECT_EQ(service(kVectorRegistration, kSlotUnregister, {9}), 0u);

  EXPECT_EQ(host.printed(), std::vector<std::string>{"[text  ]"});
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0].data_set, "WORK.SKEW");
  EXPECT_EQ(host.registration().unregister_calls, 1);
  EXPECT_EQ(host.live_blocks(), 0);
  EXPECT_EQ(host.open_views(), 0);
  // Only the unserved slot and the abort are errors.
  EXPECT_EQ(host.errors().size(), 2u) << all_errors();
}

INSTANTIATE_TEST_SUITE_P(Skews, StackAlignmentTest,
                         ::testing::Values(0, 4, 8, 12),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "esp_mod_16_is_" +
                                  std::to_string(info.param);
                         });

}  // namespace
}  // namespace zol_test

#endif
