// Activation memory planning: buffers alive at the same time never overlap, and buffers that are
// not do share memory.
#include <gtest/gtest.h>

#include <random>

#include "embedded_models.h"
#include "interpreter.h"
#include "memory_plan.h"
#include "session.h"

namespace {

using fl::BufferRequest;

// Tests the plan pair by pair instead of against fixed offsets, so it accepts whatever placement
// the planner picks as long as the rules hold.
void expectSound(const std::vector<BufferRequest>& requests, const fl::MemoryPlan& plan) {
  ASSERT_EQ(plan.offsets.size(), requests.size());
  for (size_t a = 0; a < requests.size(); ++a) {
    EXPECT_EQ(plan.offsets[a] % fl::kBufferAlignment, 0u);
    EXPECT_LE(plan.offsets[a] + requests[a].bytes, plan.totalBytes);
    for (size_t b = a + 1; b < requests.size(); ++b) {
      // Lifetimes include both end steps: {0, 1} and {1, 2} meet at step 1 and must stay apart,
      // while {0, 1} and {2, 3} may share bytes.
      const bool together = requests[a].first <= requests[b].last && requests[b].first <= requests[a].last;
      // Byte ranges are half open, so one buffer may start exactly where another ends.
      const bool overlap = plan.offsets[a] < plan.offsets[b] + requests[b].bytes &&
                           plan.offsets[b] < plan.offsets[a] + requests[a].bytes;
      EXPECT_FALSE(together && overlap) << "buffers " << a << " and " << b;
    }
  }
}

TEST(MemoryPlan, KeepsLiveBuffersApartOnRandomLifetimes) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<BufferRequest> requests(1 + random() % 40);
    for (BufferRequest& r : requests) {
      // Starts range from -1 to 28 and lifetimes from 1 to 8 steps, so a request can begin before
      // step 0 or live for a single step.
      r.first = int32_t(random() % 30) - 1;
      r.last = r.first + int32_t(random() % 8);
      r.bytes = 1 + random() % 5000;
    }
    expectSound(requests, fl::planMemory(requests));
  }
}

TEST(MemoryPlan, ReusesTheMemoryOfAChain) {
  // Each buffer is read only by the next step: two buffers' worth is enough.
  std::vector<BufferRequest> chain;
  // Buffer i lives on steps i and i + 1, so it meets its neighbours but not buffer i + 2: the even
  // ones can take one slot and the odd ones the other.
  for (int32_t i = 0; i < 10; ++i) chain.push_back({1024, i, i + 1});
  const fl::MemoryPlan plan = fl::planMemory(chain);
  expectSound(chain, plan);
  EXPECT_EQ(plan.totalBytes, 2u * 1024);
}

TEST(MemoryPlan, TheDetectorNeedsFarLessThanOneBufferPerTensor) {
  auto interpreter = fl::Interpreter::createFromBuffer(detectorModel, detectorModelSize);
  ASSERT_NE(interpreter, nullptr);
  fl::Session* session = interpreter->createSession(1);
  ASSERT_NE(session, nullptr);
  size_t separate = 0;
  // Constants are left out of the sum, and an element counts as 4 bytes.
  for (const fl::TensorDesc& t : interpreter->model().tensors)
    if (t.kind != fl::TensorKind::CONSTANT) separate += size_t(t.elementCount) * 4;
  EXPECT_LT(session->activationBytes(), separate / 2);
}

}  // namespace
