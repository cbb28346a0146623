// The data-path requests, built in one place for the calls that wait for
// their answers (queries.h) and the load's, which do not (calls_in_flight.h).
#pragma once

#include <cstdint>
#include <string>

#include "vantorel.pb.h"

namespace kestrova {

// What a search looks over: edges (facts) or entity nodes.
enum class SearchOver { kEdges, kNodes };

// A full-text plus vector search of one group over `over`, the two lists
// fused by rank, at most `limit` results.
vantorel::v1::SearchRequest search_request(const std::string& group_id, const std::string& query, uint32_t limit,
                                           SearchOver over);

// One episode, its text sent as bytes in `content`, source "kestrova".
vantorel::v1::AddEpisodeRequest add_episode_request(const std::string& group_id, const std::string& session_id,
                                                    const std::string& content);

}  // namespace kestrova
