// Arbitrary bytes as the node's answer to a count query: decoding and
// reading the count must never crash or overflow.
#include <cstdint>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "rpc/queries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Invalid UTF-8 in string fields is a normal input here, not news.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantorel::v1::CypherResponse response;
  if (!response.ParseFromArray(data, static_cast<int>(size))) return 0;
  std::vector<vantorel::v1::PRow> rows(response.rows().begin(), response.rows().end());
  (void)kestrova::read_count(rows);
  return 0;
}
