#include "database/batch_core.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using database::BatchClock;

// Reads are numbered by the test; times are milliseconds from the start of a case.
using Core = database::BatchCore<int>;
constexpr auto kPatience = 50ms;
constexpr std::size_t kBytes = database::kMaxBatchBytes;
static_assert(database::kMaxBatchesOut == 1, "the cases are written for one batch out at a time");

BatchClock::time_point At(int ms) {
  return BatchClock::time_point{} + std::chrono::milliseconds(ms);
}

std::string Words(const Core::Action& action) {
  if (const auto* form = std::get_if<Core::Form>(&action))
    return form->gather ? "form, gathering" : "form";
  if (const auto* timer = std::get_if<Core::SetTimer>(&action))
    return "timer at " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            timer->at - BatchClock::time_point{})
                                            .count());
  return "nothing";
}

template <class Reads>
std::string Numbers(const Reads& reads) {
  std::string out;
  for (int read : reads) out += (out.empty() ? "" : " ") + std::to_string(read);
  return out.empty() ? "none" : out;
}

enum class Event { kQueue, kSend, kAnswer, kPatienceOver, kEnd };

struct Step {
  Event event;
  int at;  // when the event happens
  int read = 0;
  std::size_t bytes = 0;
  std::optional<int> batch = std::nullopt;  // when the batch answered or ended was sent
  std::string answer = "";
};

Step Queue(int at, int read, std::string answer, std::size_t bytes = 8) {
  return {Event::kQueue, at, read, bytes, std::nullopt, std::move(answer)};
}
Step Send(int at, std::string answer) {
  return {Event::kSend, at, 0, 0, std::nullopt, std::move(answer)};
}
Step Answer(int at, int sent, std::string answer) {
  return {Event::kAnswer, at, 0, 0, sent, std::move(answer)};
}
Step PatienceOver(int at, std::string answer) {
  return {Event::kPatienceOver, at, 0, 0, std::nullopt, std::move(answer)};
}
// The batch being formed (none), or the one sent then, ended: its loop shut down.
Step End(int at, std::optional<int> sent, std::string answer) {
  return {Event::kEnd, at, 0, 0, sent, std::move(answer)};
}

// What the core answers to the step's event, in words.
std::string Apply(Core& core, const Step& step) {
  auto now = [&step] { return At(step.at); };
  switch (step.event) {
    case Event::kQueue:
      return Words(core.Queued(step.read, step.bytes, now));
    case Event::kSend: {
      Core::Batch batch = core.Sent(At(step.at), now);
      return "send " + Numbers(batch.reads) + "; " + Words(batch.next);
    }
    case Event::kAnswer:
      return Words(core.Answered(At(*step.batch), now));
    case Event::kPatienceOver:
      return Words(core.PatienceOver(now));
    case Event::kEnd:
      return "end " +
             Numbers(core.Ended(step.batch ? std::optional(At(*step.batch)) : std::nullopt));
  }
  return "?";
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Each case is a sequence of events and what the core answers to each.
TEST(BatchCore, AnswersEachEventByTheBatchingRules) {
  std::vector<Case> cases = {
      {"a lone read of an idle loop goes at once",
       {Queue(0, 1, "form, gathering"), Send(0, "send 1; nothing"), Answer(1, 0, "nothing"),
        Queue(5, 2, "form, gathering"), Send(5, "send 2; nothing")}},
      {"the reads of one turn join the batch being formed",
       {Queue(0, 1, "form, gathering"), Queue(0, 2, "nothing"), Queue(0, 3, "nothing"),
        Send(1, "send 1 2 3; nothing"), Answer(2, 1, "nothing")}},
      {"reads behind a batch out go as soon as it is answered",
       {Queue(0, 1, "form, gathering"), Send(0, "send 1; nothing"), Queue(10, 2, "timer at 50"),
        Queue(20, 3, "nothing"), Answer(30, 0, "form"), Queue(30, 4, "nothing"),
        Send(31, "send 2 3 4; nothing"), PatienceOver(50, "nothing"), Answer(52, 31, "nothing")}},
      {"a batch out for its patience holds back no more",
       {Queue(0, 1, "form, gathering"), Send(0, "send 1; nothing"), Queue(10, 2, "timer at 50"),
        PatienceOver(50, "form"), Send(50, "send 2; nothing"), Queue(60, 3, "timer at 100"),
        Answer(70, 0, "nothing"), Answer(80, 50, "form"), Send(80, "send 3; nothing")}},
      {"the timer is set once while it runs, then again for the newer batch",
       {Queue(0, 1, "form, gathering"), Send(0, "send 1; nothing"), Queue(10, 2, "timer at 50"),
        Answer(20, 0, "form"), Send(21, "send 2; nothing"), Queue(30, 3, "nothing"),
        PatienceOver(50, "timer at 71"), PatienceOver(71, "form"), Send(71, "send 3; nothing")}},
      {"reads past the bytes a batch holds wait behind it",
       {Queue(0, 1, "form, gathering", kBytes / 2), Queue(0, 2, "nothing", kBytes / 2),
        Queue(0, 3, "nothing", 1), Send(0, "send 1 2; timer at 50"), Answer(5, 0, "form"),
        Send(5, "send 3; nothing")}},
      {"a large read goes alone",
       {Queue(0, 1, "form, gathering", kBytes * 4), Queue(0, 2, "nothing", 1),
        Send(0, "send 1; timer at 50"), PatienceOver(50, "form"), Send(50, "send 2; nothing")}},
      {"a batch ended while formed ends the reads queued",
       {Queue(0, 1, "form, gathering"), Queue(0, 2, "nothing"), End(1, std::nullopt, "end 1 2"),
        Queue(2, 3, "form, gathering"), Send(2, "send 3; nothing")}},
      {"a batch ended while out ends the reads queued behind it",
       {Queue(0, 1, "form, gathering"), Send(0, "send 1; nothing"), Queue(10, 2, "timer at 50"),
        Queue(10, 3, "nothing"), End(20, 0, "end 2 3"), Queue(30, 4, "form, gathering"),
        PatienceOver(50, "nothing"), Send(50, "send 4; nothing")}},
  };
  // More reads than a batch takes: the rest wait behind it.
  Case many{"reads past the count a batch holds wait behind it", {}};
  std::string first;
  for (int read = 1; read <= static_cast<int>(database::kMaxBatchStatements) + 2; ++read) {
    many.steps.push_back(Queue(0, read, read == 1 ? "form, gathering" : "nothing"));
    if (read <= static_cast<int>(database::kMaxBatchStatements))
      first += (first.empty() ? "" : " ") + std::to_string(read);
  }
  many.steps.push_back(Send(0, "send " + first + "; timer at 50"));
  many.steps.push_back(Answer(3, 0, "form"));
  many.steps.push_back(Send(3, "send 33 34; nothing"));
  cases.push_back(std::move(many));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core(kPatience);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(Apply(core, c.steps[i]), c.steps[i].answer) << "step " << i;
  }
}

// The clock is looked at only while a batch out might hold the reads back: an idle loop's
// reads cost no look at it.
TEST(BatchCore, LooksAtTheClockOnlyWhileABatchIsOut) {
  Core core(kPatience);
  int looks = 0;
  auto now = [&looks] {
    ++looks;
    return At(0);
  };
  core.Queued(1, 8, now);
  core.Queued(2, 8, now);
  EXPECT_EQ(looks, 0) << "queued on an idle loop";
  core.Sent(At(0), now);
  EXPECT_EQ(looks, 0) << "nothing left queued";
  core.Queued(3, 8, now);
  EXPECT_EQ(looks, 1) << "queued behind the batch out";
  core.Answered(At(0), now);
  EXPECT_EQ(looks, 1) << "answered with no other batch out";
}

// What a caller that does what the core answers holds, kept beside it through random runs
// of reads queued, batches sent and answered, timers run out and batches ended.
struct Model {
  std::deque<int> queued;  // in order of arrival
  bool forming = false;    // a Form answered and not yet sent
  std::vector<BatchClock::time_point> out;
  std::optional<BatchClock::time_point> timer;
  int next = 0;  // the next read to be queued
  int done = 0;  // reads sent or ended, in order
};

void Carry(Model& model, const Core::Action& action, BatchClock::time_point now) {
  if (std::holds_alternative<Core::Form>(action)) {
    EXPECT_FALSE(model.forming) << "two batches formed at once";
    EXPECT_FALSE(model.queued.empty()) << "a batch formed for nothing";
    const auto holding = database::HoldingBack(model.out, now, kPatience);
    EXPECT_LT(holding, database::kMaxBatchesOut) << "formed while the batches out hold it back";
    model.forming = true;
  } else if (const auto* timer = std::get_if<Core::SetTimer>(&action)) {
    EXPECT_FALSE(model.timer) << "the timer set while it runs";
    EXPECT_GT(timer->at, now) << "a timer for a time gone";
    model.timer = timer->at;
  }
}

// Whatever the order of events, each read is sent or ended once, in the order queued; at
// most one batch is formed at a time; and queued reads always have a batch being formed or
// the timer set for them, so none is left behind.
TEST(BatchCore, KeepsItsRulesThroughRandomRuns) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Core core(kPatience);
    Model model;
    BatchClock::time_point now = At(0);
    auto clock = [&now] { return now; };
    auto taken = [&model](int read) {
      ASSERT_FALSE(model.queued.empty());
      EXPECT_EQ(read, model.queued.front()) << "out of order";
      EXPECT_EQ(read, model.done) << "lost or taken twice";
      model.queued.pop_front();
      ++model.done;
    };
    for (int step = 0; step < 400; ++step) {
      now += std::chrono::milliseconds(random() % 20);
      // A timer runs out before any other event of its time.
      if (model.timer && *model.timer <= now) {
        now = *model.timer;
        model.timer.reset();
        Carry(model, core.PatienceOver(clock), now);
      }
      switch (random() % 6) {
        case 0:
        case 1: {
          const std::size_t bytes = random() % 8 == 0 ? kBytes : random() % 100;
          model.queued.push_back(model.next);
          Carry(model, core.Queued(model.next++, bytes, clock), now);
          break;
        }
        case 2:
          if (model.forming) {
            model.forming = false;
            Core::Batch batch = core.Sent(now, clock);
            EXPECT_FALSE(batch.reads.empty()) << "a batch sent empty";
            for (int read : batch.reads) taken(read);
            model.out.push_back(now);
            Carry(model, batch.next, now);
          }
          break;
        case 3:
        case 4:
          if (!model.out.empty()) {
            const std::size_t which = random() % model.out.size();
            const auto sent = model.out[which];
            model.out.erase(model.out.begin() + static_cast<std::ptrdiff_t>(which));
            Carry(model, core.Answered(sent, clock), now);
          }
          break;
        case 5:
          if (random() % 10 == 0 && (model.forming || !model.out.empty())) {
            std::optional<BatchClock::time_point> sent;
            if (model.forming) {
              model.forming = false;
            } else {
              sent = model.out.back();
              model.out.pop_back();
            }
            for (int read : core.Ended(sent)) taken(read);
            EXPECT_TRUE(model.queued.empty());
          }
          break;
      }
      ASSERT_EQ(core.queued(), model.queued.size());
      ASSERT_EQ(core.out(), model.out.size());
      ASSERT_TRUE(model.queued.empty() || model.forming || model.timer)
          << "reads queued with nothing to come for them";
      if (testing::Test::HasFailure()) return;  // the first fault only
    }
  }
}

}  // namespace
