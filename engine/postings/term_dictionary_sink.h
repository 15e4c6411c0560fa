// The term dictionary as the postings writer sees it: for each term, in
// increasing byte order, its key, then (when the term is closed) its TermInfo;
// `finish` once the field is done. The term dictionary builder implements it
// over the field's `.term` section.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "engine/common/writer.h"
#include "engine/core/error.h"
#include "engine/postings/term_info.h"

namespace lumidex {

class TermDictionarySink {
 public:
  virtual ~TermDictionarySink() = default;
  // Refuses a key not above the previous one.
  virtual Result<void> insert_key(std::span<const uint8_t> key) = 0;
  virtual Result<void> insert_value(const TermInfo& term_info) = 0;
  virtual Result<void> finish() = 0;
};

// Makes the dictionary of one field over its `.term` section writer.
using TermDictionarySinkFactory = std::function<std::unique_ptr<TermDictionarySink>(Write& term_section)>;

}  // namespace lumidex
