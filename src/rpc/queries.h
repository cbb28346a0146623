// The data-path calls of the phases: adding episodes, Cypher reads, searches
// and the readiness probe, with the counts and searches built on them. Each
// takes an optional CallStats that counts the call and times its attempts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "rpc/channel.h"
#include "rpc/retry.h"
#include "util/latency.h"
#include "vantorel.pb.h"

namespace kestrova {

// Adds one episode (its text sent as bytes in `content`, source "kestrova"),
// retrying transient failures. Returns the retry wrapper's error text.
[[nodiscard]] std::expected<void, std::string> add_episode(const Channel& channel, const std::string& group_id,
                                                           const std::string& session_id, const std::string& content,
                                                           const RetryPolicy& policy = {}, CallStats* stats = nullptr);

// Runs a read query, with `group_id` as its only parameter when given,
// retrying transient failures. A failure prints "kestrova: cypher read
// failed: {}" (nothing when interrupted) and returns the retry wrapper's
// error text.
[[nodiscard]] std::expected<std::vector<vantorel::v1::PRow>, std::string> cypher(
    const Channel& channel, const std::string& query, const std::optional<std::string>& group_id,
    const RetryPolicy& policy = {}, CallStats* stats = nullptr);

// One ungrouped count query, no retry: true when it succeeded.
bool is_serving(const Channel& channel, CallStats* stats = nullptr);

// The count in a Cypher answer: the first value of the first row, an integer
// as is, a float truncated toward zero, anything else 0.
int64_t read_count(const std::vector<vantorel::v1::PRow>& rows);

// The committed episodes or the entities of a group, or the query's error
// text (see `cypher`).
[[nodiscard]] std::expected<int64_t, std::string> episodic_count(const Channel& channel, const std::string& group_id,
                                                                const RetryPolicy& policy = {},
                                                                CallStats* stats = nullptr);
[[nodiscard]] std::expected<int64_t, std::string> entity_count(const Channel& channel, const std::string& group_id,
                                                              const RetryPolicy& policy = {},
                                                              CallStats* stats = nullptr);

// Full-text plus vector search over edges (facts) or over entity nodes
// (see search_request), retrying transient failures: how many results came
// back (uncapped), or the retry wrapper's error text; says nothing.
[[nodiscard]] std::expected<uint64_t, std::string> search_edges(const Channel& channel, const std::string& group_id,
                                                               const std::string& query, uint32_t limit,
                                                               const RetryPolicy& policy = {},
                                                               CallStats* stats = nullptr);
[[nodiscard]] std::expected<uint64_t, std::string> search_nodes(const Channel& channel, const std::string& group_id,
                                                               const std::string& query, uint32_t limit,
                                                               const RetryPolicy& policy = {},
                                                               CallStats* stats = nullptr);

}  // namespace kestrova
