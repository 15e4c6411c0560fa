/*
 * Turns a parsed pattern into a flat list of byte instructions, appending them while it walks the
 * tree. Every construct is laid out so that leaving it means arriving at the index just after its
 * last instruction, which is why neighbours can be joined by plain appending. Characters and
 * classes are broken into UTF-8 byte sequences here, so the program itself knows nothing of code
 * points. An error at any node is handed straight up and ends the compilation.
 */
#include "engine/query/regex/compiler.h"

#include <fmt/format.h>
#include <unicode/uniset.h>

#include "engine/query/regex/unicode_sets.h"
#include "engine/query/regex/utf8_sequences.h"

namespace lumidex::regex {
namespace {

using Unexpected = std::unexpected<RegexError>;
using Status = std::expected<void, RegexError>;

Unexpected failure(RegexErrorReason reason, std::string message) {
  return Unexpected(RegexError{reason, std::move(message)});
}

class Compiler {
 public:
  explicit Compiler(uint64_t size_limit) : size_limit_(size_limit) {}

  // Good for one call per object, since insts_ is moved out at the end.
  std::expected<std::vector<Inst>, RegexError> compile(const Node& root) {
    if (auto ok = c(root); !ok) return Unexpected(ok.error());
    insts_.push_back({Inst::Kind::Match});
    return std::move(insts_);
  }

 private:
  uint32_t end() const { return static_cast<uint32_t>(insts_.size()); }
  uint32_t push(Inst inst) {
    insts_.push_back(inst);
    return end() - 1;
  }
  uint32_t push_split() { return push({Inst::Kind::Split}); }
  uint32_t push_jump() { return push({Inst::Kind::Jump}); }
  // A branch's far target is unknown until its body has been emitted, so Splits and Jumps are
  // pushed with zero targets and filled in later. They are addressed by index because insts_ may
  // reallocate in between.
  void set_split(uint32_t at, uint32_t first, uint32_t second) {
    insts_[at].first = first;
    insts_[at].second = second;
  }
  void set_jump(uint32_t at, uint32_t target) { insts_[at].first = target; }
  void push_range(uint8_t low, uint8_t high) { push({Inst::Kind::Range, low, high}); }

  // Children are compiled through here, not through c_node directly, so that the size is checked
  // after each of them. At 24 bytes an instruction, a limit of 240 admits ten and fails on the
  // eleventh.
  Status c(const Node& node) {
    if (auto ok = c_node(node); !ok) return ok;
    if (static_cast<uint64_t>(insts_.size()) * INST_SIZE > size_limit_) {
      return failure(RegexErrorReason::CompiledTooBig,
                     fmt::format("the compiled program exceeds the size limit of {} bytes", size_limit_));
    }
    return {};
  }

  Status c_node(const Node& node) {
    switch (node.kind) {
      case NodeKind::Empty: return {};
      case NodeKind::Literal:
        for (char32_t ch : node.chars) {
          if (node.case_insensitive) {
            // Case variants can differ in encoded length, so they are compiled as a class and not
            // as one run of Ranges.
            icu::UnicodeSet set(static_cast<UChar32>(ch), static_cast<UChar32>(ch));
            add_simple_case_folds(set);
            c_class(scalar_ranges(set));
          } else {
            std::vector<Utf8Sequence>& one = sequences_;
            one.clear();
            // A single scalar value has one encoding, hence one[0]: U+00E9 becomes the Ranges
            // C3..C3 and A9..A9. A surrogate would leave the list empty, so chars must not hold
            // one.
            utf8_sequences(ch, ch, one);
            for (int k = 0; k < one[0].length; ++k) push_range(one[0].ranges[k].low, one[0].ranges[k].high);
          }
        }
        return {};
      case NodeKind::AnyChar: c_class({{0, 0x10FFFF}}); return {};
      case NodeKind::AnyCharExceptLineFeed: c_class({{0, 0x09}, {0x0B, 0x10FFFF}}); return {};
      case NodeKind::Class: c_class(node.ranges); return {};
      case NodeKind::ByteLiteral:
      case NodeKind::AnyByte:
      case NodeKind::ByteClass: return failure(RegexErrorReason::Bytes, "byte-oriented elements cannot be compiled");
      case NodeKind::Anchor:
        return failure(RegexErrorReason::EmptyAssertion, "line and text anchors cannot be compiled");
      case NodeKind::WordBoundary: return failure(RegexErrorReason::WordBoundary, "word boundaries cannot be compiled");
      // A group emits nothing of its own; the program keeps no capture positions.
      case NodeKind::Group: return c(node.children[0]);
      case NodeKind::Repetition: return c_repetition(node);
      case NodeKind::Concat:
        for (const Node& child : node.children) {
          if (auto ok = c(child); !ok) return ok;
        }
        return {};
      case NodeKind::Alternation: return c_alternation(node.children);
    }
    return {};
  }

  // For a|b the result is 0 Split 1,3; 1 Range a; 2 Jump 4; 3 Range b. The last alternative needs
  // neither Split nor Jump, so the list must not be empty.
  Status c_alternation(const std::vector<Node>& alternatives) {
    std::vector<uint32_t> jumps;
    for (size_t i = 0; i + 1 < alternatives.size(); ++i) {
      uint32_t split = push_split();
      if (auto ok = c(alternatives[i]); !ok) return ok;
      jumps.push_back(push_jump());
      set_split(split, split + 1, end());
    }
    if (auto ok = c(alternatives.back()); !ok) return ok;
    for (uint32_t jump : jumps) set_jump(jump, end());
    return {};
  }

  Status c_repetition(const Node& node) {
    if (!node.greedy) return failure(RegexErrorReason::LazyRepetition, "lazy repetitions cannot be compiled");
    const Node& child = node.children[0];
    switch (node.repetition) {
      case RepetitionKind::ZeroOrOne: {
        uint32_t split = push_split();
        if (auto ok = c(child); !ok) return ok;
        set_split(split, split + 1, end());
        return {};
      }
      case RepetitionKind::ZeroOrMore: return c_zero_or_more(child);
      case RepetitionKind::OneOrMore: {
        // The body precedes its Split and so runs once before there is a choice: a+ is 0 Range a;
        // 1 Split 0,2. An empty body makes the Split point at itself, which the DFA builder's
        // closure tolerates by visiting an index once.
        uint32_t j1 = end();
        if (auto ok = c(child); !ok) return ok;
        uint32_t split = push_split();
        set_split(split, j1, end());
        return {};
      }
      case RepetitionKind::Counted: break;
    }
    if (auto ok = c_copies(child, node.min); !ok) return ok;
    if (!node.max) return c_zero_or_more(child);
    // Every optional copy leaves to the same end, known only after the last one. For a{2,4}: 0 and
    // 1 Range a; 2 Split 3,6; 3 Range a; 4 Split 5,6; 5 Range a.
    std::vector<std::pair<uint32_t, uint32_t>> splits;  // (split, start of its copy)
    for (uint64_t i = node.min; i < *node.max; ++i) {
      uint32_t split = push_split();
      splits.emplace_back(split, end());
      if (auto ok = c(child); !ok) return ok;
      // An optional copy takes at least the split, so the size limit ends this loop.
    }
    for (auto [split, start] : splits) set_split(split, start, end());
    return {};
  }

  // The Jump returns to the Split, not to the body, so each round may stop: a* is 0 Split 1,3; 1
  // Range a; 2 Jump 0.
  Status c_zero_or_more(const Node& child) {
    uint32_t j1 = end();
    uint32_t split = push_split();
    if (auto ok = c(child); !ok) return ok;
    set_jump(push_jump(), j1);
    set_split(split, split + 1, end());
    return {};
  }

  // `count` copies of the node in a row. A node that compiles to nothing
  // compiles to nothing every time, so {4294967295} of it ends at once.
  Status c_copies(const Node& child, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      size_t before = insts_.size();
      if (auto ok = c(child); !ok) return ok;
      if (insts_.size() == before) break;
    }
    return {};
  }

  // The ranges become alternatives in the order given, chained like those of c_alternation.
  void c_class(const std::vector<ClassRange>& ranges) {
    if (ranges.empty()) {
      // A class without members matches nothing: one Range that no byte satisfies.
      push_range(1, 0);
      return;
    }
    std::vector<uint32_t> jumps;
    for (size_t i = 0; i + 1 < ranges.size(); ++i) {
      uint32_t split = push_split();
      c_class_range(ranges[i]);
      jumps.push_back(push_jump());
      set_split(split, split + 1, end());
    }
    c_class_range(ranges.back());
    for (uint32_t jump : jumps) set_jump(jump, end());
  }

  // One range of code points may need several byte sequences, each a run of Ranges. U+0000..U+07FF
  // gives 0 Split 1,3; 1 Range 00..7F; 2 Jump 5; 3 Range C2..DF; 4 Range 80..BF.
  void c_class_range(ClassRange range) {
    sequences_.clear();
    utf8_sequences(range.low, range.high, sequences_);
    if (sequences_.empty()) {
      // Only surrogates: nothing can match.
      push_range(1, 0);
      return;
    }
    std::vector<uint32_t> jumps;
    for (size_t i = 0; i + 1 < sequences_.size(); ++i) {
      uint32_t split = push_split();
      for (int k = 0; k < sequences_[i].length; ++k)
        push_range(sequences_[i].ranges[k].low, sequences_[i].ranges[k].high);
      jumps.push_back(push_jump());
      set_split(split, split + 1, end());
    }
    const Utf8Sequence& last = sequences_.back();
    for (int k = 0; k < last.length; ++k) push_range(last.ranges[k].low, last.ranges[k].high);
    for (uint32_t jump : jumps) set_jump(jump, end());
  }

  uint64_t size_limit_;
  std::vector<Inst> insts_;
  // Scratch space reused between characters and ranges. Each user clears it first and finishes
  // reading before another one fills it.
  std::vector<Utf8Sequence> sequences_;
};

}  // namespace

std::expected<std::vector<Inst>, RegexError> compile(const Node& root, uint64_t size_limit) {
  return Compiler(size_limit).compile(root);
}

}  // namespace lumidex::regex
