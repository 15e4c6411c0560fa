// One opened dictionary (and the process-wide empty one) read from several
// threads at once: lookups and streams keep all their state to themselves.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/fst/prefix_automaton.h"
#include "engine/termdict/term_dictionary.h"

namespace lumidex {
namespace {

TEST(TermDictionaryThreads, SharedDictionaryServesConcurrentReaders) {
  auto out = std::make_shared<std::vector<uint8_t>>();
  VecWriter writer(out);
  auto builder = TermDictionaryBuilder::create(writer);
  std::vector<std::string> terms;
  // Starting at 100000 keeps the numbers at six digits, so counting up is also ascending byte
  // order, as the builder requires.
  for (int i = 0; i < 2000; ++i) terms.push_back("term" + std::to_string(100000 + i));
  for (size_t i = 0; i < terms.size(); ++i) {
    auto key = std::span(reinterpret_cast<const uint8_t*>(terms[i].data()), terms[i].size());
    // The postings start is four times the ordinal, so a reader can tell from the value alone that
    // it got the right term.
    ASSERT_TRUE(builder->insert(key, TermInfo{1, {i * 4, i * 4 + 4}, {0, 0}}).has_value());
  }
  ASSERT_TRUE(builder->finish().has_value());
  auto dict = TermDictionary::open(FileSlice(OwnedBytes(std::move(*out))));
  ASSERT_TRUE(dict.has_value());
  auto automaton = std::make_shared<PrefixAutomaton>(std::span(reinterpret_cast<const uint8_t*>("term1010"), 8));

  std::vector<size_t> counts(4);
  {
    // Leaving this scope joins the threads, so the counts are read after the last write to them.
    // Each thread writes its own element and needs no lock.
    std::vector<std::jthread> readers;
    for (size_t t = 0; t < counts.size(); ++t) {
      readers.emplace_back([&, t] {
        EXPECT_EQ(TermDictionary::empty().num_terms(), 0u);
        // The starts 0 to 3 with a step of 7 give the readers different terms out of the same
        // blocks.
        for (size_t i = t; i < terms.size(); i += 7) {
          auto key = std::span(reinterpret_cast<const uint8_t*>(terms[i].data()), terms[i].size());
          auto info = dict->get(key);
          EXPECT_TRUE(info.has_value() && info->has_value() && (*info)->postings_range.start == i * 4);
        }
        TermStreamer stream = dict->search(automaton);
        while (stream.advance()) ++counts[t];
      });
    }
  }
  // The prefix "term1010" covers term101000 to term101099.
  for (size_t count : counts) EXPECT_EQ(count, 100u);
}

}  // namespace
}  // namespace lumidex
