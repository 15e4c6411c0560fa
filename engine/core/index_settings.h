// IndexSettings: per-index options written into meta.json.
//
//   "index_settings": {
//     "sort_by_field": {"field": <name>, "order": "asc" | "desc"},   (only when set)
//     "docstore_compression": "none" | "lz4" | "brotli" | "snappy" | "zstd",
//     "docstore_blocksize": <unsigned>
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/store/compressor.h"
#include "engine/store/store_writer.h"

namespace lumidex {

enum class Order : uint8_t { Asc, Desc };

struct IndexSortByField {
  std::string field;
  Order order = Order::Asc;
  bool operator==(const IndexSortByField&) const = default;
};

struct IndexSettings {
  std::optional<IndexSortByField> sort_by_field;
  Compressor docstore_compression = DEFAULT_COMPRESSOR;
  size_t docstore_blocksize = StoreWriter::DEFAULT_BLOCK_SIZE;
  bool operator==(const IndexSettings&) const = default;
};

}  // namespace lumidex
