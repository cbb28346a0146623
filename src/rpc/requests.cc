/*
 * Builds the two protobuf requests of the data path as plain values, with nothing sent from here.
 * A search request names one group, the query and the limit, then carries a recipe of two
 * retrievers and a rank-fusion reranker. What is searched over only changes the index and target
 * given to the retrievers.
 */
#include "rpc/requests.h"

#include "vantorel_codes.h"

namespace kestrova {
namespace {

namespace v1 = vantorel::v1;
namespace codes = vantorel::codes;

// Appends to the recipe in place, text first and vector second. The text retriever is pointed at
// its data by index name, the vector one by target code, so both arguments must describe the same
// kind of item.
void add_retrievers(v1::SearchRecipe& recipe, const char* index, uint32_t target) {
  v1::Retriever* text = recipe.add_retrievers();
  text->set_kind(codes::kFullTextRetriever);
  text->set_index(index);
  v1::Retriever* vector = recipe.add_retrievers();
  vector->set_kind(codes::kVectorRetriever);
  vector->set_target(target);
}

}  // namespace

v1::SearchRequest search_request(const std::string& group_id, const std::string& query, uint32_t limit,
                                 SearchOver over) {
  v1::SearchRequest request;
  request.add_group_ids(group_id);
  request.set_query(query);
  request.set_limit(limit);
  v1::SearchRecipe& recipe = *request.mutable_recipe();
  if (over == SearchOver::kEdges) {
    add_retrievers(recipe, "edge_name_and_fact", codes::kTargetEdges);
  } else {
    add_retrievers(recipe, "node_name_and_summary", codes::kTargetNodes);
  }
  recipe.mutable_reranker()->set_kind(codes::kRankFusion);
  return request;
}

v1::AddEpisodeRequest add_episode_request(const std::string& group_id, const std::string& session_id,
                                          const std::string& content) {
  v1::AddEpisodeRequest request;
  request.set_group_id(group_id);
  request.set_session_id(session_id);
  request.set_content(content);
  request.set_source("kestrova");
  return request;
}

}  // namespace kestrova
