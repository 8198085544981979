// The local event queue `eventosv2` of a location, on the tables of the shipped schema.
#include <gtest/gtest.h>

#include "location_db.hpp"

namespace qivo::testing {
namespace {

std::vector<std::int64_t> ids(const std::vector<location::LocalEvent>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.ID);
  return out;
}

// Both ends are included: range(3, 5) gives 3, 4, 5, and a last below first gives an empty list.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST(Queue, AnEmptyQueueAnswersEmptyWithoutError) {
  LocationDb loc;
  auto notProcessed = loc.queue().GetNotProcessedEvents();
  auto notSent = loc.queue().GetAllNotSentEvents();
  auto before = loc.queue().GetNotSentEventsBeforeFail(10);
  auto lastFail = loc.queue().GetLastEventIDFail();
  ASSERT_TRUE(notProcessed && notSent && before && lastFail);
  EXPECT_TRUE(notProcessed->empty());
  EXPECT_TRUE(notSent->empty());
  EXPECT_TRUE(before->empty());
  // Zero stands for "no unprocessed event", so it must not be taken for a row's id.
  EXPECT_EQ(*lastFail, 0);
  EXPECT_TRUE(loc.queue().MarkEventAsProcessed(42));  // no such row: nothing changes
  EXPECT_TRUE(loc.queue().MarkEventAsSent(42));
  EXPECT_TRUE(loc.queue().DebugEvents());
  EXPECT_TRUE(loc.queue().OptimizeTableEvents());
}

TEST(Queue, ReadsComeInBatchesOfAHundredInIdOrder) {
  LocationDb loc;
  // The text is stored as posted, byte for byte.
  const std::string first = "<event ref=\"ñ\r\n\t &amp; \"/>";
  auto id = loc.queue().InsertEvent(first);
  ASSERT_TRUE(id) << id.error().message();
  std::int64_t previous = *id;
  // Together with the first insert this makes 150 rows, more than one batch of 100. The exact
  // ranges checked below also need the ids to be consecutive, not merely increasing.
  for (int i = 1; i < 150; ++i) {
    auto next = loc.queue().InsertEvent("<event ref=\"" + std::to_string(i) + "\"/>");
    ASSERT_TRUE(next);
    EXPECT_GT(*next, previous);
    previous = *next;
  }
  const std::int64_t base = *id;

  auto batch = loc.queue().GetNotProcessedEvents();
  ASSERT_TRUE(batch);
  EXPECT_EQ(ids(*batch), range(base, base + 99));
  // The two trailing zeros are the state of a new row, neither processed nor sent.
  EXPECT_EQ((*batch)[0], (location::LocalEvent{base, first, 0, 0}));

  // Marks base to base + 119, which leaves the 30 rows from base + 120 to base + 149 for the next
  // read.
  for (std::int64_t i = base; i < base + 120; ++i) ASSERT_TRUE(loc.queue().MarkEventAsProcessed(i));
  auto lastFail = loc.queue().GetLastEventIDFail();
  ASSERT_TRUE(lastFail);
  // The value is the lowest id not yet processed, here the first one after the 120 marked rows.
  EXPECT_EQ(*lastFail, base + 120);
  auto rest = loc.queue().GetNotProcessedEvents();
  ASSERT_TRUE(rest);
  EXPECT_EQ(ids(*rest), range(base + 120, base + 149));

  // Sending reads stop below the first unprocessed id and never return it.
  auto beforeFail = loc.queue().GetNotSentEventsBeforeFail(base + 5);
  // The bound itself is excluded: with base + 5 the answer ends at base + 4, although base + 5 is
  // unsent too.
  ASSERT_TRUE(beforeFail);
  EXPECT_EQ(ids(*beforeFail), range(base, base + 4));
  auto all = loc.queue().GetAllNotSentEvents();
  ASSERT_TRUE(all);
  // All 150 rows are still unsent, yet this read is capped at 100 as well. It ignores the
  // processed state, which each returned event carries in MYSQLProc.
  EXPECT_EQ(ids(*all), range(base, base + 99));
  EXPECT_EQ((*all)[1].MYSQLProc, 1);
}

TEST(Queue, EventsToSendAreTheAppliedOnesBelowTheFirstNotApplied) {
  LocationDb loc;
  std::vector<std::int64_t> id;
  for (int i = 0; i < 5; ++i) id.push_back(*loc.queue().InsertEvent("<event/>"));
  auto none = loc.queue().GetEventsToSend();  // nothing applied yet: nothing to send
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  // The first three events are applied and the second is also sent. The fourth is now the first
  // one not applied, so only the first and third qualify.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loc.queue().MarkEventAsProcessed(id[i]));
  ASSERT_TRUE(loc.queue().MarkEventAsSent(id[1]));
  auto some = loc.queue().GetEventsToSend();
  ASSERT_TRUE(some);
  EXPECT_EQ(ids(*some), (std::vector<std::int64_t>{id[0], id[2]}));

  // With every row applied there is no unapplied id left to act as a bound, and the four unsent
  // events all come back. The zero reported for "none unprocessed" must therefore not cut the list
  // to nothing.
  for (int i = 3; i < 5; ++i) ASSERT_TRUE(loc.queue().MarkEventAsProcessed(id[i]));
  auto all = loc.queue().GetEventsToSend();
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<std::int64_t>{id[0], id[2], id[3], id[4]}));
}

TEST(Queue, OnlyRowsBothProcessedAndSentArePurged) {
  LocationDb loc;
  std::vector<std::int64_t> id;
  for (int i = 0; i < 4; ++i) id.push_back(*loc.queue().InsertEvent("<event/>"));
  // The four rows cover each combination of the two marks: both, processed only, sent only, and
  // neither. Only the first may disappear.
  ASSERT_TRUE(loc.queue().MarkEventAsProcessed(id[0]));
  ASSERT_TRUE(loc.queue().MarkEventAsSent(id[0]));
  ASSERT_TRUE(loc.queue().MarkEventAsProcessed(id[1]));  // processed, not sent
  ASSERT_TRUE(loc.queue().MarkEventAsSent(id[2]));       // sent, not processed
  ASSERT_TRUE(loc.queue().DebugEvents());
  ASSERT_TRUE(loc.queue().OptimizeTableEvents());
  auto left = loc.queue().GetAllNotSentEvents();
  ASSERT_TRUE(left);
  EXPECT_EQ(ids(*left), (std::vector<std::int64_t>{id[1], id[3]}));
  // The list read above leaves out id[2] because it is sent, so the table is queried directly to
  // prove that this row survived the purge.
  EXPECT_EQ(loc.database().Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM eventosv2"),
            std::to_string(id[1]) + "," + std::to_string(id[2]) + "," + std::to_string(id[3]));
}

TEST(Queue, ATableWithAnotherShapeFailsEveryListReadAndIsLogged) {
  LocationDb loc;
  ASSERT_TRUE(loc.queue().InsertEvent("<event/>"));
  // One additional column is enough to make the list read fail. It must return an error instead of
  // events, and the same message must reach the error log.
  loc.database().Exec("ALTER TABLE eventosv2 ADD extra INT");
  auto read = loc.queue().GetNotProcessedEvents();
  ASSERT_FALSE(read);
  EXPECT_NE(loc.ErrorLog().find(read.error().message()), std::string::npos);
  loc.database().Exec("DROP TABLE eventosv2");
  auto insert = loc.queue().InsertEvent("<event/>");
  ASSERT_FALSE(insert);
  EXPECT_NE(insert.error().message().find("Error 1146"), std::string::npos);
  // A failed read has to stay an error; answering zero here would look like a queue with nothing
  // left to process.
  EXPECT_FALSE(loc.queue().GetLastEventIDFail());
}

}  // namespace
}  // namespace qivo::testing
