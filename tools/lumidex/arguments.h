// Small helpers for the subcommands' arguments.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumidex::tool {

// Positional arguments and "--name value" / "--flag" options.
struct Arguments {
  // These views, like those in `options`, point into the caller's argument strings, which must
  // outlive this object.
  std::vector<std::string_view> positional;
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> options;
  // Empty on success. When set, parsing stopped at the offending argument and the other members
  // hold only what came before it.
  std::string error;

  // `with_value`: the option names that take a value.
  static Arguments parse(std::span<const std::string_view> args, std::span<const std::string_view> with_value,
                         std::span<const std::string_view> flags) {
    Arguments out;
    for (size_t i = 0; i < args.size(); ++i) {
      std::string_view arg = args[i];
      // A single dash does not make an option, so "-x" is positional.
      if (!arg.starts_with("--")) {
        out.positional.push_back(arg);
        continue;
      }
      bool takes_value = false, known = false;
      for (auto name : with_value) takes_value = takes_value || name == arg;
      for (auto name : flags) known = known || name == arg;
      if (takes_value) {
        if (i + 1 >= args.size()) {
          out.error = "option " + std::string(arg) + " needs a value";
          return out;
        }
        // The next argument is taken whatever it looks like: "--schema --x" gives the value "--x".
        out.options.emplace_back(arg, args[++i]);
      } else if (known) {
        out.options.emplace_back(arg, std::nullopt);
      } else {
        out.error = "unknown option " + std::string(arg);
        return out;
      }
    }
    return out;
  }

  bool has(std::string_view name) const {
    for (const auto& [key, value] : options) {
      if (key == name) return true;
    }
    return false;
  }
  // The last occurrence wins: "--schema a --schema b" gives "b". A flag gives nothing, just like
  // an absent option, so flags are tested with `has`.
  std::optional<std::string_view> value(std::string_view name) const {
    std::optional<std::string_view> found;
    for (const auto& [key, value] : options) {
      if (key == name) found = value;
    }
    return found;
  }
};

// A decimal number from `min` to `max`, or nothing.
inline std::optional<uint64_t> parse_in_range(std::string_view text, uint64_t min, uint64_t max) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading space or plus sign and reports overflow or empty text through
  // `ec`. Comparing `end` rejects trailing characters, as in "12x".
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

// A positive decimal number, or nothing.
inline std::optional<uint64_t> parse_positive(std::string_view text) { return parse_in_range(text, 1, UINT64_MAX); }

}  // namespace lumidex::tool
