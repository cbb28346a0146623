/*
 * Checks which gRPC failures count as transient, how status codes are spelled, and how `resilient`
 * repeats an operation. `resilient` calls the operation, returns its value on success, returns a
 * permanent failure as text at once, and otherwise pauses through the policy's `pause` hook before
 * the next attempt. The tests count calls inside the operation and replace the hook to record or
 * refuse pauses, so most need no real waiting. The recorded pauses are global, so a test that
 * reads them must clear them first.
 */
#include "rpc/retry.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::milliseconds;

// Zero pauses let all 80 attempts run without waiting.
const RetryPolicy kFast{.attempts = 80, .first_pause = milliseconds(0), .max_pause = milliseconds(0)};

TEST(Retry, TransientClassification) {
  struct Case {
    grpc::StatusCode code;
    std::string message;
    bool transient;
  };
  using C = grpc::StatusCode;
  // The first three codes are transient whatever the message. Other codes depend on the message,
  // where the telling words may stand anywhere but must match in case: "not leader" counts, "Not
  // Leader" does not.
  const Case cases[] = {
      {C::CANCELLED, "", true},
      {C::DEADLINE_EXCEEDED, "", true},
      {C::UNAVAILABLE, "", true},
      {C::INTERNAL, "write rejected: not leader right now", true},
      {C::UNKNOWN, "raft consensus lost", true},
      {C::FAILED_PRECONDITION, "leader is node 2", true},
      {C::INTERNAL, "Not Leader", false},
      {C::INVALID_ARGUMENT, "bad query", false},
      {C::UNKNOWN, "Service was not ready: transport error", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_transient(grpc::Status(c.code, c.message)), c.transient) << c.message;
  }
}

TEST(Retry, CodeNames) {
  EXPECT_EQ(code_name(grpc::StatusCode::OK), "Ok");
  EXPECT_EQ(code_name(grpc::StatusCode::INVALID_ARGUMENT), "InvalidArgument");
  EXPECT_EQ(code_name(grpc::StatusCode::UNAUTHENTICATED), "Unauthenticated");
  // gRPC's codes end at 16, so 17 has no name and falls back to its number.
  EXPECT_EQ(code_name(static_cast<grpc::StatusCode>(17)), "Code(17)");
}

// An operation that fails with `failures` in turn, then succeeds.
struct Scripted {
  std::vector<grpc::Status> failures;
  int calls = 0;
  std::expected<int, grpc::Status> operator()() {
    // The old value of `calls` picks the failure, so two failures mean that the third call returns
    // 42. The successful call is counted too.
    int i = calls++;
    if (i < static_cast<int>(failures.size())) return std::unexpected(failures[i]);
    return 42;
  }
};

TEST(Retry, TransientFailureIsRetriedThenSucceeds) {
  Scripted op{{grpc::Status(grpc::StatusCode::UNAVAILABLE, "x"), grpc::Status(grpc::StatusCode::INTERNAL, "a not leader b")}};
  // std::ref keeps the count in `op` itself, even if the callable is copied on the way.
  auto result = resilient(std::ref(op), kFast);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(op.calls, 3);
}

// A second call would have returned 42, so getting an error already proves there was no retry. It
// carries no "gave up after retries" prefix either.
TEST(Retry, PermanentFailureStopsAtOnce) {
  Scripted op{{grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no such label")}};
  auto result = resilient(std::ref(op), kFast);
  EXPECT_EQ(result.error(), "InvalidArgument: no such label");
  EXPECT_EQ(op.calls, 1);
}

TEST(Retry, GivesUpAfterEightyAttempts) {
  int calls = 0;
  auto result = resilient(
      [&]() -> std::expected<int, grpc::Status> {
        // Numbering the messages shows which failure is reported: "busy 80" is the last one, not
        // the first.
        return std::unexpected(grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy " + std::to_string(++calls)));
      },
      kFast);
  EXPECT_EQ(calls, 80);
  EXPECT_EQ(result.error(), "gave up after retries: Unavailable: busy 80");
}

// The pause hook keeps its default here, so this test really waits the 250 ms.
TEST(Retry, FirstPauseIsTheConfiguredOne) {
  Scripted op{{grpc::Status(grpc::StatusCode::UNAVAILABLE, "x")}};
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(resilient(std::ref(op), RetryPolicy{.first_pause = milliseconds(250)}));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(250));
}

std::vector<milliseconds> g_pauses;
// Returning true lets the retries go on. Nothing sleeps, so minutes of back-off pass at once.
bool record_pause(std::chrono::nanoseconds pause) {
  g_pauses.push_back(std::chrono::duration_cast<milliseconds>(pause));
  return true;
}

// With the default policy the pause starts at 250 ms and doubles up to a ceiling of 5000 ms: after
// 4000 comes 5000, not 8000.
TEST(Retry, RealPauseSequence) {
  g_pauses.clear();
  RetryPolicy policy;
  policy.pause = record_pause;
  int calls = 0;
  auto result = resilient(
      [&]() -> std::expected<int, grpc::Status> {
        ++calls;
        return std::unexpected(grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy"));
      },
      policy);
  ASSERT_FALSE(result);
  EXPECT_EQ(calls, 80);
  // A pause follows every failed attempt, the eightieth included.
  ASSERT_EQ(g_pauses.size(), 80u);
  EXPECT_EQ(std::vector<milliseconds>(g_pauses.begin(), g_pauses.begin() + 7),
            (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(1000), milliseconds(2000),
                                       milliseconds(4000), milliseconds(5000), milliseconds(5000)}));
  milliseconds all{0};
  for (milliseconds pause : g_pauses) all += pause;
  // The first five pauses add up to 7750 ms and the other 75 are 5000 ms each, 375000 in all,
  // which makes 382750 ms, or more than six minutes.
  EXPECT_EQ(all, milliseconds(382750));
}

// The growing pause belongs to one run and not to the policy: the second run with the same object
// starts at 250 ms again.
TEST(Retry, EachRunStartsAtTheFirstPause) {
  g_pauses.clear();
  RetryPolicy policy;
  policy.pause = record_pause;
  for (int run = 0; run < 2; ++run) {
    Scripted op{{grpc::Status(grpc::StatusCode::UNAVAILABLE, "x"), grpc::Status(grpc::StatusCode::CANCELLED, "y")}};
    ASSERT_TRUE(resilient(std::ref(op), policy));
  }
  EXPECT_EQ(g_pauses, (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(250),
                                                 milliseconds(500)}));
}

// A pause that returns false ends the run before the second call, which would have succeeded. The
// error is "interrupted" and not the gRPC failure that led to the pause.
TEST(Retry, AnInterruptedPauseEndsTheRetries) {
  RetryPolicy policy;
  policy.pause = [](std::chrono::nanoseconds) { return false; };
  Scripted op{{grpc::Status(grpc::StatusCode::UNAVAILABLE, "x")}};
  auto result = resilient(std::ref(op), policy);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "interrupted");
  EXPECT_EQ(op.calls, 1);
}

}  // namespace
}  // namespace kestrova
