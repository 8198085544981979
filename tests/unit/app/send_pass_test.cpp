// The sending pass against stand-ins of the queue and the central service.
#include "app/send_pass.hpp"

#include <gmock/gmock.h>

#include "pass_fixture.hpp"

namespace qivo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SendPassTest : public PassFixture {
 protected:
  void Run() { app::SendPass(queue_, central_, name_, metrics_).Run(); }
  // Five queued events, all applied unless `unprocessed` names one.
  void Queue(std::int64_t unprocessed = 0) {
    // Numbering starts at 1, so the default 0 matches no event and all five count as applied;
    // Queue(3) leaves only R3 unapplied.
    for (int i = 1; i <= 5; ++i)
      queue_.Add(EventDocument("R" + std::to_string(i)), i != unprocessed);
  }
  [[nodiscard]] std::vector<std::string> PostedRefs() const {
    std::vector<std::string> refs;
    for (const std::string& event : central_.posted) {
      // Skips the five characters of ref=" to reach the value, which ends at the next quote; every
      // posted document must carry that attribute.
      const auto at = event.find("ref=\"") + 5;
      refs.push_back(event.substr(at, event.find('"', at) - at));
    }
    return refs;
  }

  FakeQueue queue_;
};

TEST_F(SendPassTest, EveryAppliedEventIsSentInQueueOrderAndMarked) {
  Queue();
  Run();
  EXPECT_THAT(PostedRefs(), ElementsAre("R1", "R2", "R3", "R4", "R5"));
  EXPECT_THAT(queue_.Sent(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(metrics_.SentCount(), 5u);
  EXPECT_THAT(central_.statuses, IsEmpty());  // the sending pass posts no status
  EXPECT_THAT(plugin_.calls, IsEmpty());
}

TEST_F(SendPassTest, AnEventNotYetAppliedHoldsBackItselfAndEveryLaterOne) {
  // R4 and R5 are applied, yet must wait behind R3.
  Queue(3);
  Run();
  EXPECT_THAT(PostedRefs(), ElementsAre("R1", "R2"));
  EXPECT_THAT(queue_.Sent(), ElementsAre(1, 2));
}

TEST_F(SendPassTest, ARefusedEventStaysUnsentWithEverythingAfterItAndGoesAgainNextPass) {
  Queue();
  // Only one post is refused, so the second Run succeeds with no reset here.
  central_.refusePosts = 1;
  Run();
  EXPECT_THAT(central_.posted, IsEmpty());
  EXPECT_THAT(queue_.Sent(), IsEmpty());
  EXPECT_NE(metrics_.CentralSilentSince(), std::nullopt);
  Run();
  EXPECT_THAT(queue_.Sent(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(metrics_.CentralSilentSince(), std::nullopt);
}

TEST_F(SendPassTest, AMarkThatFailsEndsThePassAndTheEventIsSentAgain) {
  Queue();
  // Event 2 is posted before its mark fails, hence R2 among the posted but not among the sent.
  queue_.markFails.insert(2);
  Run();
  EXPECT_THAT(PostedRefs(), ElementsAre("R1", "R2"));
  EXPECT_THAT(queue_.Sent(), ElementsAre(1));
  queue_.markFails.clear();
  Run();
  // The service got the second event twice: its acceptance was not recorded the first time.
  EXPECT_THAT(PostedRefs(), ElementsAre("R1", "R2", "R2", "R3", "R4", "R5"));
}

TEST_F(SendPassTest, AReadThatFailsSendsNothing) {
  // With five events ready to go, an empty result can only come from the failed read.
  Queue();
  queue_.readFails = utils::Error(utils::ErrorKind::kDatabaseDown, "MySQL no responde");
  Run();
  EXPECT_THAT(central_.posted, IsEmpty());
  EXPECT_THAT(queue_.Sent(), IsEmpty());
}

}  // namespace
}  // namespace qivo::testing
