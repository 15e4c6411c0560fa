// The process environment as the configuration loader sees it. Tests and
// tools hand the loader a fixed map instead of changing the process's own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarvix::s3client {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}

  // A snapshot of the process environment.
  static Environment from_process();

  // The value of a variable; an empty value counts as unset.
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace quarvix::s3client
