/*
 * Plays scripted fetches against a ChunkFetchLedger with no network and no real waiting. Each
 * table row holds a script, play() turns its steps into calls on the ledger, and the words noted
 * from the answers must match the row's log exactly. Ledger and simulated time carry over from
 * step to step, so the order of steps is part of what a row checks. Once the script has run, the
 * row's failure column says whether the ledger must hold the failure that ended the fetch or none.
 */
#include "network/chunk_fetch_ledger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zeltar {
namespace {

using Clock = ChunkFetchLedger::Clock;

// A fetch played as a script, one step a word group, separated by ";":
//   take            a connection asks what to do: logs the chunk, "wait",
//                   "wait+N" (nothing ready for N ms) or "end"
//   got C N         N stored bytes of chunk C arrived
//   fetched C       chunk C is fetched and stored
//   fail C S        an attempt of chunk C failed with code S (0: the
//                   transfer broke or stalled; else the HTTP status)
//   later N         N ms pass
//   done            logs "=" and the bytes counted
// The log is the words logged, separated by spaces.
std::string play(const std::vector<std::uint64_t>& sizes, const std::string& script,
                 ChunkFetchLedger& ledger) {
  // Time starts at the clock's epoch and moves by "later" steps alone, so the waits in a log are
  // exact and do not depend on the machine's speed.
  Clock::time_point now{};
  std::string log;
  const auto note = [&](const std::string& word) { log += (log.empty() ? "" : " ") + word; };
  std::istringstream steps(script);
  std::string step;
  while (std::getline(steps, step, ';')) {
    std::istringstream words(step);
    std::string op;
    // Steps such as "take" carry no numbers. Reading at the end of the text leaves these variables
    // untouched, so they must start at 0.
    std::uint64_t first = 0, second = 0;
    words >> op >> first >> second;
    const auto chunk = static_cast<std::size_t>(first);
    if (op == "take") {
      const ChunkFetchLedger::Turn turn = ledger.next(now);
      if (turn.kind == ChunkFetchLedger::Turn::fetch) {
        note(std::to_string(turn.chunk));
      } else if (turn.kind == ChunkFetchLedger::Turn::finished) {
        note("end");
      } else if (turn.until == Clock::time_point::max()) {
        // The ledger names no moment to ask again: a new answer depends on what happens to the
        // chunks under way.
        note("wait");
      } else {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(turn.until - now);
        note("wait+" + std::to_string(left.count()));
      }
    } else if (op == "got") {
      ledger.received(chunk, second);
    } else if (op == "fetched") {
      ledger.fetched(chunk);
    } else if (op == "fail") {
      // The code goes into the message too, so a row can tell which failure was kept even though
      // the ledger's final failure carries code 0.
      ledger.failed(chunk, Failure("failure " + std::to_string(second), static_cast<int>(second)),
                    now);
    } else if (op == "later") {
      now += std::chrono::milliseconds(first);
    } else if (op == "done") {
      note("=" + std::to_string(ledger.done()));
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }
  // The total is the sum of the sizes however the script went: failures and partial bytes move
  // done(), not total().
  EXPECT_EQ(ledger.total(), [&] {
    std::uint64_t total = 0;
    for (const std::uint64_t size : sizes) total += size;
    return total;
  }());
  return log;
}

struct LedgerCase {
  const char* what;
  std::vector<std::uint64_t> sizes;
  const char* script;
  const char* log;
  const char* failure;  // the message the fetch ends with, or null
};

class ChunkFetchLedgerTable : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(ChunkFetchLedgerTable, PlaysOut) {
  const LedgerCase& c = GetParam();
  ChunkFetchLedger ledger(c.sizes);
  EXPECT_EQ(play(c.sizes, c.script, ledger), c.log) << c.what;
  if (c.failure) {
    // An assertion rather than an expectation, because the next lines dereference the optional.
    ASSERT_TRUE(ledger.failure().has_value()) << c.what;
    EXPECT_EQ(ledger.failure()->message, c.failure) << c.what;
    EXPECT_EQ(ledger.failure()->code, 0) << c.what;
    EXPECT_TRUE(ledger.over()) << c.what;
  } else {
    EXPECT_FALSE(ledger.failure().has_value()) << c.what;
  }
}

// A fetched chunk counts in full whatever "got" reported: in the opening row "=35" is 20 for chunk
// 1, 10 for chunk 0, which reported nothing, and 5 partial bytes of chunk 2. A failure takes
// partial bytes back, so 40 + 10 falls to 10. Code 0 is tried again at once, while 503 and then
// 500 wait 500 and 1000 ms. 401, 403 and 404 end the fetch at the first attempt, code 0 at the
// third. After that end, steps for a chunk still under way keep changing the count.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkFetchLedgerTable,
    ::testing::Values(
        LedgerCase{"chunks go out in order; a connection waits while the last are under way",
                   {10, 20, 30},
                   "take; take; take; take; got 1 20; fetched 1; done; fetched 0; take;"
                   "got 2 5; done; fetched 2; done; take",
                   "0 1 2 wait =20 wait =35 =60 end", nullptr},
        LedgerCase{"a broken or stalled transfer: its bytes taken back, tried again at once and "
                   "before the others",
                   {100, 100, 100},
                   "take; take; got 0 40; got 1 10; done; fail 0 0; done; take; take",
                   "0 1 =50 =10 0 2", nullptr},
        LedgerCase{"a chunk given back by another connection is taken by a waiting one",
                   {100, 100},
                   "take; take; take; fail 1 0; take; take",
                   "0 1 wait 1 wait", nullptr},
        LedgerCase{"after an HTTP error status the chunk waits, longer after each attempt",
                   {100},
                   "take; fail 0 503; take; later 499; take; later 1; take; fail 0 500; take;"
                   "later 1000; take; got 0 100; fetched 0; done; take",
                   "0 wait+500 wait+1 0 wait+1000 0 =100 end", nullptr},
        LedgerCase{"the third failed attempt ends the fetch with its message",
                   {100, 100},
                   "take; take; fail 0 0; take; fail 0 0; take; got 1 70; fail 0 0; take; done;"
                   "fail 1 0; done",
                   "0 1 0 0 end =70 =0", "failure 0"},
        LedgerCase{"a later failure does not replace the one that ended the fetch",
                   {100, 100},
                   "take; take; fail 0 404; fail 1 0; take",
                   "0 1 end", "failure 404"},
        LedgerCase{"401 ends the fetch at once", {100}, "take; fail 0 401; take", "0 end",
                   "failure 401"},
        LedgerCase{"403 ends the fetch at once", {100}, "take; fail 0 403; take", "0 end",
                   "failure 403"},
        LedgerCase{"a fetched chunk counts as its stored size", {100, 50},
                   "take; take; got 0 100; got 1 50; fetched 1; fetched 0; done; take",
                   "0 1 =150 end", nullptr}));

TEST(ChunkFetchLedger, NothingToFetchIsOverAtOnce) {
  ChunkFetchLedger ledger({});
  EXPECT_TRUE(ledger.over());
  // With no chunks the very first answer is "finished", so a connection neither fetches nor waits.
  EXPECT_EQ(ledger.next(Clock::now()).kind, ChunkFetchLedger::Turn::finished);
}

}  // namespace
}  // namespace zeltar
