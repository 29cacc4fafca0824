// The service table, the call log, registration, printing and messages,
// reached through the module's own call wrappers.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "moxdrel/messages.h"
#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

using ::testing::ElementsAre;

using ServicesTest = HostTest;

TEST_F(ServicesTest, TableRecordsPointWhereTheModuleLooks) {
  HostServices* s = host.services();
  ASSERT_NE(s->vectors, nullptr);
  ASSERT_NE(s->used, nullptr);
  ASSERT_NE(s->allocator, nullptr);
  // Words 2 to 4 are not part of what the module uses: the host leaves them 0.
  for (uint32_t word : s->reserved) EXPECT_EQ(word, 0u);
  // Word 5 is the allocator, whose first two words are its routines: byte 20
  // on i686, 32 in the x86-64 layout.
  const std::size_t word5_offset = kWide ? 32 : 20;
  // The pointer is copied out of the raw bytes at that offset rather than read through a member,
  // so the check tests the record's layout itself: if the allocator field moved, the copied word
  // would differ from s->allocator.
  void* word5;
  std::memcpy(&word5, reinterpret_cast<const char*>(s) + word5_offset,
              sizeof word5);
  EXPECT_EQ(word5, s->allocator);
  EXPECT_NE(s->allocator->allocate, nullptr);
  EXPECT_NE(s->allocator->release, nullptr);
  // Every slot of every vector is callable.
  for (int32_t v = 0; v < kVectorCount; ++v) {
    ASSERT_NE(s->vectors[v], nullptr) << "vector " << v;
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
      ASSERT_NE(s->vectors[v]->slots[slot], nullptr)
          << "vector " << v << " slot " << slot;
    }
  }
}

// Used flags are set only by calling a routine through its vector, and clear_used_flags resets
// them all.
TEST_F(ServicesTest, OnlyTheVectorsCalledAreMarkedUsed) {
  EXPECT_TRUE(host.used_vectors().empty());
  host_print("%s", "x");
  host_block_rows();
  host_block_rows();
  // Print is called first, yet host info (vector 11) is expected before print (vector 197), so the
  // list follows vector numbers, not call order; host_block_rows is called twice but its vector
  // appears once.
  EXPECT_THAT(host.used_vectors(),
              ElementsAre(kVectorHostInfo, kVectorPrint));
  host.clear_used_flags();
  EXPECT_TRUE(host.used_vectors().empty());
}

// Each call through a wrapper adds one record with the vector and slot the call carried, the
// routine's name, and every argument rendered as a string.
TEST_F(ServicesTest, CallLogTakesVectorAndSlotFromTheRegisters) {
  int32_t area[4] = {};
  host_register(9, area, -3);
  host_block_rows();
  ASSERT_EQ(host.calls().size(), 2u);
  const zol::CallRecord& first = host.calls()[0];
  EXPECT_EQ(first.vector, kVectorRegistration);
  EXPECT_EQ(first.slot, kSlotRegister);
  EXPECT_EQ(first.name, "host_register");
  ASSERT_EQ(first.args.size(), 3u);
  EXPECT_EQ(first.args[0], "9");
  // 24 bytes hold "0x", up to 16 hex digits of a 64-bit address and the terminator; the host is
  // expected to print pointers zero-padded to at least 8 digits.
  char expected_area[24];
  std::snprintf(expected_area, sizeof expected_area, "0x%08" PRIxPTR,
                reinterpret_cast<uintptr_t>(area));
  EXPECT_EQ(first.args[1], expected_area);
  EXPECT_EQ(first.args[2], "-3");
  EXPECT_EQ(host.calls()[1].vector, kVectorHostInfo);
  EXPECT_EQ(host.calls()[1].slot, kSlotBlockRows);
  // call_count counts by routine name, so host_register's record does not add to it.
  EXPECT_EQ(host.call_count("host_block_rows"), 1);
  EXPECT_TRUE(host.errors().empty()) << all_errors();
}

// A routine called with EAX and EDX naming another vector and slot still
// runs, and the host reports the mismatch: through a fixed-arity entry and
// through the variadic message routine's entry alike.
TEST_F(ServicesTest, ACallWhoseRegistersNameAnotherRoutineIsReported) {
  HostServices* s = host.services();
  // The slot's routine is taken straight from the table, bypassing the wrapper, so the two
  // arguments given below become the vector and slot the call claims, here print's instead of host
  // info's own.
  auto rows = reinterpret_cast<HostRoutine<int32_t>>(
      s->vectors[kVectorHostInfo]->slots[kSlotBlockRows]);
  // The routine still runs and returns its normal result despite the mismatch.
  EXPECT_EQ(rows(kVectorPrint, kSlotPrint), zol::kDefaultBlockRows);
  EXPECT_TRUE(has_error("host_block_rows (vector 11 slot 47) was called as "
                        "vector 197 slot 6"))
      << all_errors();
  // The log records the claimed vector and slot (197/6), not the routine's own (11/47).
  ASSERT_EQ(host.calls().size(), 1u);
  EXPECT_EQ(host.calls()[0].vector, kVectorPrint);
  EXPECT_EQ(host.calls()[0].slot, kSlotPrint);

#if defined(__x86_64__)
  // On x86-64 the message routine has a variadic entry, so it must be called through the variadic
  // type; on i686 a fixed three-int type is used for the same words.
  auto message = reinterpret_cast<HostVariadicRoutine>(
      s->vectors[kVectorMessages]->slots[kSlotMessage]);
#else
  auto message = reinterpret_cast<HostRoutine<int32_t, int32_t, int32_t>>(
      s->vectors[kVectorMessages]->slots[kSlotMessage]);
#endif
  // The claimed slot is the abort slot while the routine is the message routine, which gives the
  // second mismatch reported below.
  EXPECT_EQ(message(kVectorMessages, kSlotAbort, 230, 9999), 1);
  EXPECT_TRUE(has_error("host_message (vector 30 slot 70) was called as "
                        "vector 30 slot 4"))
      << all_errors();
}

TEST_F(ServicesTest, AnUnservedSlotEndsTheStep) {
  // run_step runs the body as one step; the unserved call ends it at once, so the ADD_FAILURE line
  // is reached only if the step keeps going.
  const zol::StepResult r = host.run_step([] {
    call_host<int32_t>(100, 5);
    ADD_FAILURE() << "the step went on after an unserved slot";
  });
  EXPECT_EQ(r.end, zol::StepEnd::host_error);
  // The error names the unserved vector and slot, and the failed call is still logged as the last
  // record.
  EXPECT_NE(r.error.find("vector 100 slot 5"), std::string::npos) << r.error;
  ASSERT_FALSE(host.calls().empty());
  EXPECT_EQ(host.calls().back().vector, 100);
  EXPECT_EQ(host.calls().back().slot, 5);
}

// With a limit of 3, the first three calls are kept as records, while call_count still counts all
// ten.
TEST_F(ServicesTest, CallLogStopsGrowingAtItsLimitButKeepsCounting) {
  host.set_call_log_limit(3);
  for (int i = 0; i < 10; ++i) host_block_rows();
  EXPECT_EQ(host.calls().size(), 3u);
  EXPECT_EQ(host.call_count("host_block_rows"), 10);
  // A name that was never called is rejected with invalid_argument rather than returning 0.
  EXPECT_THROW(host.call_count("host_nothing"), std::invalid_argument);
  host_unregister(9);
  using Count = std::pair<std::string, int64_t>;
  EXPECT_EQ(host.call_counts(),
            (std::vector<Count>{{"host_unregister", 1}, {"host_block_rows", 10}}));
}

// Each attach value, including 0, -1 and INT32_MAX, must be stored unchanged, and each
// register/unregister pair must raise unregister_calls by exactly one.
TEST_F(ServicesTest, RegistrationRemembersCodeAreaAndAttachValue) {
  struct Case {
    int32_t attach_value;
  };
  for (const Case& c : {Case{0}, Case{-1}, Case{0x7FFFFFFF}, Case{12345}}) {
    SCOPED_TRACE(c.attach_value);
    uint8_t area[16] = {};
    EXPECT_EQ(host_register(9, area, c.attach_value), 0);
    const zol::Host::Registration& reg = host.registration();
    EXPECT_TRUE(reg.registered);
    EXPECT_EQ(reg.code, 9);
    EXPECT_EQ(reg.area, area);
    EXPECT_EQ(reg.attach_value, c.attach_value);
    // reg refers to the host's live registration, so unregister_calls is saved before
    // unregistering to compare against afterwards.
    const int32_t before = reg.unregister_calls;
    EXPECT_EQ(host_unregister(9), 0);
    EXPECT_FALSE(host.registration().registered);
    EXPECT_EQ(host.registration().unregister_calls, before + 1);
  }
  // Unregistering without registering is counted, not an error.
  zol::Host fresh;
  // The wrappers reach whichever host g_host_services points at, so repointing it sends
  // host_unregister to the fresh host, which has seen no registration.
  g_host_services = fresh.services();
  EXPECT_EQ(host_unregister(9), 0);
  EXPECT_EQ(fresh.registration().unregister_calls, 1);
  EXPECT_TRUE(fresh.errors().empty());
}

// label becomes the instance's name, format is passed as the template, text as its one argument,
// and lines is the printed output split at newlines.
struct PrintCase {
  const char* label;
  const char* format;
  const char* text;
  std::vector<std::string> lines;
};

class PrintTest : public HostTest,
                  public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintTest, FormatIsATemplateAndTheTextIsData) {
  const PrintCase& c = GetParam();
  EXPECT_EQ(host_print(c.format, c.text), 0);
  EXPECT_EQ(host.printed(), c.lines);
}

// Expected outputs follow from the rules the cases show: a width pads on the left (8 for "XY"
// gives six spaces), "-" pads on the right, precision cuts the text, and a width past 4096 is held
// to 4096.
INSTANTIATE_TEST_SUITE_P(
    All, PrintTest,
    ::testing::Values(
        // The module's own use.
        PrintCase{"vardef", "ERROR: impossible vardef, was %8s.", "XY",
                  {"ERROR: impossible vardef, was       XY."}},
        PrintCase{"wider_than_width", "[%3s]", "ABCDE", {"[ABCDE]"}},
        PrintCase{"left", "[%-6s]", "ab", {"[ab    ]"}},
        PrintCase{"precision", "[%.2s]", "abcdef", {"[ab]"}},
        PrintCase{"width_and_precision", "[%5.2s]", "abcdef", {"[   ab]"}},
        // Conversion characters in the text are only characters.
        PrintCase{"text_with_conversions", "was %s.", "%n%s%x%p%%",
                  {"was %n%s%x%p%%."}},
        // Only the first text conversion takes the text.
        PrintCase{"second_s", "%s and %s", "one", {"one and %s"}},
        PrintCase{"other_conversions", "%d %n %s %x", "t", {"%d %n t %x"}},
        PrintCase{"percent_percent", "100%% %s", "sure", {"100% sure"}},
        PrintCase{"trailing_percent", "%s 50%", "at", {"at 50%"}},
        PrintCase{"null_text", "[%s]", nullptr, {"[(null)]"}},
        PrintCase{"lines", "a\n%s\n", "b", {"a", "b"}},
        PrintCase{"huge_width", "%999999999s|", "", {std::string(4096, ' ') + "|"}}),
    [](const ::testing::TestParamInfo<PrintCase>& info) {
      // gtest needs a valid, unique name per instance, so each label must be distinct and use only
      // identifier characters.
      return std::string(info.param.label);
    });

// The data-set name arguments the module passes: the library item and the
// name item's length and text.
struct NameItems {
  // Item 11 is a 10-byte blank-padded library name with no terminator; item 12 is blanked, then
  // given the length and up to 36 name bytes, also with no terminator.
  char item11[10];
  DataSetName item12;
  NameItems(const char* lib, int16_t length, const char* name) {
    std::memset(item11, ' ', sizeof item11);
    std::memcpy(item11, lib, std::min<std::size_t>(std::strlen(lib), 10));
    std::memset(&item12, ' ', sizeof item12);
    item12.length = length;
    std::memcpy(item12.text, name, std::min<std::size_t>(std::strlen(name), 36));
  }
};

TEST_F(ServicesTest, MessagesReadTheirArgumentsByNumber) {
  NameItems names("WORK", 5, "CLASS");
  // The length is widened to int32_t before it is passed, since every variadic count argument is
  // read as a 32-bit word.
  const int32_t len = names.item12.length;
  host_message(kMessageGroup, kMsgTypeAndName, names.item11, len,
               names.item12.text);
  host_message(kMessageGroup, kMsgMissingValues, int32_t(4), int32_t(19),
               names.item11, len, names.item12.text);
  host_message(kMessageGroup, kMsgBadWeights, int32_t(2), int32_t(19),
               names.item11, len, names.item12.text);
  host_message(kMessageGroup, kMsgNoObservations, names.item11, len,
               names.item12.text);
  host_message(kMessageGroup, kMsgNoPositiveWeight, names.item11, len,
               names.item12.text);
  host_message(kMessageGroup, kMsgTooFewObservations, int32_t(2), names.item11,
               len, names.item12.text);
  host_message(kMessageGroup, kMsgDivisorNotPositive, names.item11, len,
               names.item12.text);
  // Message 30 takes two doubles and no data-set arguments.
  host_message(kMessageGroup, kMsgWeightOverflow, 1.5e308, 10.0);

  const std::vector<zol::MessageRecord>& m = host.messages();
  ASSERT_EQ(m.size(), 8u);
  // These are the catalogue numbers the kMsg constants above are expected to have, in call order.
  const int32_t numbers[] = {1, 3, 4, 5, 6, 7, 8, 30};
  for (std::size_t i = 0; i < m.size(); ++i) {
    SCOPED_TRACE(m[i].number);
    EXPECT_EQ(m[i].number, numbers[i]);
    const char* tmpl = zol::message_template(m[i].number);
    ASSERT_NE(tmpl, nullptr);
    // Every message except 30 names a data set: its template carries "{data}", which is filled
    // with the library, a dot and the name.
    if (m[i].number != 30) {
      EXPECT_EQ(m[i].data_set, "WORK.CLASS");
      EXPECT_NE(m[i].text.find("WORK.CLASS"), std::string::npos) << m[i].text;
      EXPECT_NE(std::string(tmpl).find("{data}"), std::string::npos);
    }
    // No "{" may remain in any text, so every placeholder must be filled.
    EXPECT_EQ(m[i].text.find('{'), std::string::npos) << m[i].text;
  }
  EXPECT_THAT(m[1].counts, ElementsAre(4, 19));
  EXPECT_NE(m[1].text.find("4 of the 19"), std::string::npos) << m[1].text;
  EXPECT_THAT(m[2].counts, ElementsAre(2, 19));
  EXPECT_THAT(m[5].counts, ElementsAre(2));
  EXPECT_NE(m[5].text.find("At least 2"), std::string::npos) << m[5].text;
  EXPECT_TRUE(m[0].counts.empty());
  // Doubles are kept as given and formatted like %g, so 1.5e308 appears as "1.5e+308".
  EXPECT_THAT(m[7].values, ElementsAre(1.5e308, 10.0));
  EXPECT_NE(m[7].text.find("1.5e+308"), std::string::npos) << m[7].text;
  EXPECT_EQ(m[7].data_set, "");

  // The call log prints every argument.
  const zol::CallRecord& call = host.calls()[1];
  // Record 1 is the missing-values message; its args are group, number, the two counts, the item
  // 11 pointer (not checked), length 5 and the text pointer.
  EXPECT_EQ(call.name, "host_message");
  ASSERT_EQ(call.args.size(), 7u);
  EXPECT_EQ(call.args[0], "230");
  EXPECT_EQ(call.args[1], "3");
  EXPECT_EQ(call.args[2], "4");
  EXPECT_EQ(call.args[3], "19");
  EXPECT_EQ(call.args[5], "5");
  EXPECT_THAT(host.calls()[7].args,
              ElementsAre("230", "30", "1.5e+308", "10"));
  EXPECT_TRUE(host.errors().empty()) << all_errors();
}

TEST_F(ServicesTest, OneObservationTakesTheSingular) {
  NameItems names("WORK", 5, "CLASS");
  const int32_t len = names.item12.length;
  struct Case {
    int32_t number, count, read;
    const char* text_part;
  };
  // The noun follows the read count and the verb the unused count: 1 of 19 gives "observations ...
  // was", 1 of 1 gives "observation ... was", and 2 of 19 gives "observations ... were".
  const Case cases[] = {
      {3, 1, 19,
       "NOTE: 1 of the 19 observations read from WORK.CLASS had a "
       "missing value in an analysis variable and was not used."},
      {4, 1, 1,
       "NOTE: 1 of the 1 observation read from WORK.CLASS had a "
       "frequency or weight that was missing or too small and was "
       "not used."},
      {3, 2, 19,
       "2 of the 19 observations read from WORK.CLASS had a "
       "missing value in an analysis variable and were not used."},
  };
  // Each case is checked against the newest message, so earlier messages do not affect it.
  for (const Case& c : cases) {
    host_message(kMessageGroup, c.number, c.count, c.read, names.item11, len,
                 names.item12.text);
    EXPECT_EQ(
        host.messages().back().text.find(c.text_part) != std::string::npos,
        true)
        << host.messages().back().text;
  }
}

// Trailing blanks are removed from both parts. Lengths above 36 are clamped and a length of 3 cuts
// "ABCDEF" to "ABC". A negative length yields the library alone, and an empty library yields the
// name without a dot.
TEST_F(ServicesTest, DataSetNameArgumentsAreReadSafely) {
  struct Case {
    const char* lib;
    int32_t length;
    const char* name;
    const char* expected;
  } cases[] = {
      {"WORK", 5, "CLASS", "WORK.CLASS"},
      {"MYLIB   ", 4, "CARS   ", "MYLIB.CARS"},
      // Length past the 36-byte text: clamped, and nothing beyond is read.
      {"LIB", 500, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
       "LIB.ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
      {"LIB", -7, "IGNORED", "LIB"},
      {"LIB", 3, "ABCDEF", "LIB.ABC"},
      {"", 4, "SOLO", "SOLO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The length goes in through c.length as its own argument, so item12.length is left at 0 and
    // not used.
    NameItems names(c.lib, 0, c.name);
    host_message(kMessageGroup, kMsgNoObservations, names.item11, c.length,
                 names.item12.text);
    ASSERT_FALSE(host.messages().empty());
    EXPECT_EQ(host.messages().back().data_set, c.expected);
  }
  // Null name arguments give an empty name, not a crash.
  host_message(kMessageGroup, kMsgNoObservations, static_cast<char*>(nullptr),
               int32_t(4), static_cast<char*>(nullptr));
  // Both pointers are null and the length is 4, so the name must be read as empty without
  // dereferencing them.
  EXPECT_EQ(host.messages().back().data_set, "");
}

TEST_F(ServicesTest, AMessageOutsideTheCatalogueIsReported) {
  // Message 2 is not in group 230's catalogue, and group 231 is unknown; both calls return nonzero
  // but are still recorded.
  EXPECT_NE(host_message(kMessageGroup, 2), 0);
  EXPECT_NE(host_message(231, 1), 0);
  ASSERT_EQ(host.messages().size(), 2u);
  // The error text names each rejected message as group/number.
  EXPECT_TRUE(has_error("230/2")) << all_errors();
  EXPECT_TRUE(has_error("231/1")) << all_errors();
  EXPECT_EQ(zol::message_template(2), nullptr);
}

}  // namespace
}  // namespace zol_test
