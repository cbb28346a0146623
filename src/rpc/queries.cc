/*
 * Sends episodes, Cypher reads and searches to the node and turns the answers into rows, counts or
 * error text. Calls other than the serving check go through `measured`, which wraps single
 * `unary_call` attempts in the retry policy; the two counts get there by way of `cypher`. When the
 * retries are spent, the flag shared by all copies of the channel is set, and later calls fail
 * without reaching the node. `stats` is optional throughout and is written here without a lock.
 */
#include "rpc/queries.h"

#include "rpc/call.h"
#include "rpc/requests.h"
#include "util/say.h"
#include "vantorel.grpc.pb.h"

namespace kestrova {
namespace {

namespace v1 = vantorel::v1;

// What one attempt yields. The error stays a gRPC status until the retry wrapper is done with it;
// callers of the wrapper get text.
template <typename T>
using CallResult = std::expected<T, grpc::Status>;

// A data call that spent every retry gives the node up: a node that fails
// every call would otherwise cost each of thousands of calls the whole
// retry schedule.
auto give_up_on(const Channel& channel) {
  // Holds the channel by reference, so it must not outlive the caller's channel. The flag keeps
  // its first reason: a channel already marked silent stays so.
  return [&channel](const std::string& error) {
    channel.given_up->set({GivenUp::Why::kFailing, "node keeps failing (" + error + ")"});
  };
}

// Runs `operation` under the retry policy, giving the node up once the
// retries are spent, and counts the call and times each attempt in `stats`.
template <typename Operation>
auto measured(const Channel& channel, const RetryPolicy& policy, CallStats* stats, Operation operation) {
  // Counted by reference from inside `timed`, so the total is still here after the retries. A call
  // that succeeds on its third attempt adds 1 to `calls`, 2 to `retries` and 3 latency samples;
  // pauses between attempts are in no sample.
  uint64_t attempts = 0;
  auto timed = [&] {
    ++attempts;
    const auto start = std::chrono::steady_clock::now();
    auto result = operation();
    if (stats != nullptr) stats->latency.record(std::chrono::steady_clock::now() - start);
    return result;
  };
  auto result = resilient(timed, policy, give_up_on(channel));
  if (stats != nullptr) {
    ++stats->calls;
    if (!result) ++stats->failures;
    // The guard also keeps the unsigned subtraction from wrapping should no attempt have run.
    if (attempts > 1) stats->retries += attempts - 1;
  }
  return result;
}

}  // namespace

std::expected<void, std::string> add_episode(const Channel& channel, const std::string& group_id,
                                             const std::string& session_id, const std::string& content,
                                             const RetryPolicy& policy, CallStats* stats) {
  const v1::AddEpisodeRequest request = add_episode_request(group_id, session_id, content);
  // The `true` only stands for success, as the node's reply is not used. Each attempt sends the
  // same request but fills a new response.
  auto result = measured(channel, policy, stats, [&]() -> CallResult<bool> {
        v1::AddEpisodeResponse response;
        grpc::Status status =
            unary_call<v1::MemoryService>(channel, &v1::MemoryService::Stub::AddEpisode, request, &response);
        if (!status.ok()) return std::unexpected(status);
        return true;
  });
  if (!result) return std::unexpected(result.error());
  return {};
}

// The query must name the group as `$group_id`: the id travels as a bound parameter, so quotes in
// it cannot alter the query. Without a group no parameter is sent.
std::expected<std::vector<v1::PRow>, std::string> cypher(const Channel& channel, const std::string& query,
                                                         const std::optional<std::string>& group_id,
                                                         const RetryPolicy& policy, CallStats* stats) {
  v1::CypherRequest request;
  request.set_query(query);
  if (group_id) (*request.mutable_params()->mutable_fields())["group_id"].set_string_value(*group_id);
  auto rows = measured(channel, policy, stats, [&]() -> CallResult<std::vector<v1::PRow>> {
        v1::CypherResponse response;
        grpc::Status status =
            unary_call<v1::QueryService>(channel, &v1::QueryService::Stub::ExecuteCypher, request, &response);
        if (!status.ok()) return std::unexpected(status);
        // Moved out because `response` ends with this attempt.
        return std::vector<v1::PRow>(std::make_move_iterator(response.mutable_rows()->begin()),
                                     std::make_move_iterator(response.mutable_rows()->end()));
  });
  if (!rows) {
    // An interrupted run unwinds quietly; the caller reports the interrupt.
    if (!interrupted()) say("cypher read failed: {}", rows.error());
    return std::unexpected(rows.error());
  }
  return std::move(*rows);
}

// One attempt without retries, so an error status here does not mark the node as failing; an
// unanswered call still marks the channel silent. The count itself is ignored: an empty graph
// serves too.
bool is_serving(const Channel& channel, CallStats* stats) {
  v1::CypherRequest request;
  request.set_query("MATCH (n:Episodic) RETURN count(*) AS c");
  v1::CypherResponse response;
  const auto start = std::chrono::steady_clock::now();
  const bool ok =
      unary_call<v1::QueryService>(channel, &v1::QueryService::Stub::ExecuteCypher, request, &response).ok();
  if (stats != nullptr) {
    stats->latency.record(std::chrono::steady_clock::now() - start);
    ++stats->calls;
    if (!ok) ++stats->failures;
  }
  return ok;
}

// Reads only the first value of the first row. No rows, an empty row or a value that is not a
// number give 0, so 0 alone does not prove that a count came back.
int64_t read_count(const std::vector<v1::PRow>& rows) {
  if (rows.empty() || rows.front().values_size() == 0) return 0;
  const v1::PValue& value = rows.front().values(0);
  switch (value.kind_case()) {
    case v1::PValue::kIntValue:
      return value.int_value();
    case v1::PValue::kFloatValue: {
      // Truncation toward zero; out-of-range floats saturate instead of
      // invoking undefined behaviour.
      double f = value.float_value();
      // True only for NaN, which passes both range checks below and has no integer value to cast
      // to.
      if (!(f == f)) return 0;
      // As a double this literal rounds up to 2^63, one past INT64_MAX, hence `>=`: 2^63 itself
      // must not reach the cast.
      if (f >= 9223372036854775807.0) return INT64_MAX;
      if (f <= -9223372036854775808.0) return INT64_MIN;
      return static_cast<int64_t>(f);
    }
    default:
      return 0;
  }
}

namespace {

// A failed read stays an error, so callers can tell it from a group that holds nothing.
std::expected<int64_t, std::string> count_in_group(const Channel& channel, const std::string& query,
                                                   const std::string& group_id, const RetryPolicy& policy,
                                                   CallStats* stats) {
  auto rows = cypher(channel, query, group_id, policy, stats);
  if (!rows) return std::unexpected(rows.error());
  return read_count(*rows);
}

// Runs one search, retrying transient failures, and returns how many results
// came back (uncapped), or the retry wrapper's error text; says nothing.
std::expected<uint64_t, std::string> search(const Channel& channel, const v1::SearchRequest& request,
                                            const RetryPolicy& policy, CallStats* stats) {
  return measured(channel, policy, stats, [&]() -> CallResult<uint64_t> {
        v1::SearchResponse response;
        grpc::Status status = unary_call<v1::QueryService>(channel, &v1::QueryService::Stub::Search, request, &response);
        if (!status.ok()) return std::unexpected(status);
        // Finding nothing is a success with 0 results, not a failure, and is not retried.
        return static_cast<uint64_t>(response.results_size());
  });
}

}  // namespace

std::expected<int64_t, std::string> episodic_count(const Channel& channel, const std::string& group_id,
                                                   const RetryPolicy& policy, CallStats* stats) {
  return count_in_group(channel, "MATCH (n:Episodic) WHERE n.group_id = $group_id RETURN count(*) AS c", group_id,
                        policy, stats);
}

std::expected<int64_t, std::string> entity_count(const Channel& channel, const std::string& group_id,
                                                 const RetryPolicy& policy, CallStats* stats) {
  return count_in_group(channel, "MATCH (n:Entity) WHERE n.group_id = $group_id RETURN count(*) AS c", group_id,
                        policy, stats);
}

// Builds its request with the same `search_request` as `CallsInFlight::search`, so both ways of
// sending ask the node the same thing.
std::expected<uint64_t, std::string> search_edges(const Channel& channel, const std::string& group_id,
                                                  const std::string& query, uint32_t limit, const RetryPolicy& policy,
                                                  CallStats* stats) {
  return search(channel, search_request(group_id, query, limit, SearchOver::kEdges), policy, stats);
}

std::expected<uint64_t, std::string> search_nodes(const Channel& channel, const std::string& group_id,
                                                  const std::string& query, uint32_t limit, const RetryPolicy& policy,
                                                  CallStats* stats) {
  return search(channel, search_request(group_id, query, limit, SearchOver::kNodes), policy, stats);
}

}  // namespace kestrova
