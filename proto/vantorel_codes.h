// The integer codes of the vantorel protocol by name: the client and the
// reference node both speak them from here.
#pragma once

#include <cstdint>

namespace vantorel::codes {

// Retriever.kind
inline constexpr int32_t kFullTextRetriever = 1;
inline constexpr int32_t kVectorRetriever = 2;

// Retriever.target for the vector retriever
inline constexpr uint32_t kTargetNodes = 0;
inline constexpr uint32_t kTargetEdges = 1;

// ScoredResult.kind
inline constexpr int32_t kEdgeResult = 1;
inline constexpr int32_t kNodeResult = 2;

// Reranker.kind: reciprocal-rank fusion of the retrievers' lists.
inline constexpr int32_t kRankFusion = 1;

// Provider.kind: an OpenAI-compatible HTTP endpoint.
inline constexpr int32_t kOpenAiCompatibleProvider = 1;

// EmbedderConfig.kind: the model runs inside the node.
inline constexpr int32_t kLocalEmbedder = 2;

// EmbedderStatus.state
inline constexpr int32_t kEmbedderNotReady = 0;
inline constexpr int32_t kEmbedderReady = 4;

}  // namespace vantorel::codes
