/*
 * Turns INI text into sections of key and value strings and finds a profile's settings in them.
 * parse() goes line by line, carrying the current section and the property that opened an indented
 * block. The two profile functions pick a section, and lookup() accepts their null result, so the
 * calls chain without a check between them.
 */
#include "app/s3client/ini_file.h"

#include <fstream>
#include <sstream>

#include "app/base/ascii.h"

namespace quarvix::s3client {
namespace {

constexpr std::string_view kBlank = " \t\f\v\r";

std::string_view trim(std::string_view text) {
  auto begin = text.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kBlank);
  return text.substr(begin, end - begin + 1);
}

// Splits "key = value" (or "key: value") at the first separator.
bool split_property(std::string_view line, std::string& key, std::string& value) {
  // The earliest separator of either kind wins, so "a = b:c" keeps "b:c" as its value.
  auto sep = line.find_first_of("=:");
  if (sep == std::string_view::npos) return false;
  auto name = trim(line.substr(0, sep));
  if (name.empty()) return false;
  key = ascii_lower(name);
  value = std::string(trim(line.substr(sep + 1)));
  return true;
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
  IniFile file;
  Section* current = nullptr;
  std::string parent;  // the property whose indented block we are in, if any
  size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    auto content = trim(line);
    if (content.empty()) {
      parent.clear();
      continue;
    }
    if (content.front() == '#' || content.front() == ';') continue;
    bool indented = kBlank.find(line.front()) != std::string_view::npos;

    if (content.front() == '[' && !indented) {
      auto close = content.rfind(']');
      parent.clear();
      if (close == std::string_view::npos || close == 0) {
        // Properties under a header with no closing bracket are dropped until the next good
        // header, rather than added to the section before it.
        current = nullptr;
        continue;
      }
      // A repeated header reopens its section, and later values replace earlier ones.
      current = &file.sections_[std::string(trim(content.substr(1, close - 1)))];
      continue;
    }
    if (current == nullptr) continue;

    std::string key, value;
    if (!split_property(content, key, value)) continue;
    if (indented && !parent.empty()) {
      (*current)[parent + "." + key] = std::move(value);
      continue;
    }
    // An empty value opens a block: after "s3 =", an indented "x = 5" is stored as "s3.x". Lines
    // inside the block never get here, so parent holds until a blank line, a header or an
    // unindented property.
    parent = value.empty() ? key : std::string();
    (*current)[std::move(key)] = std::move(value);
  }
  return file;
}

IniFile IniFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives the same result as an empty one.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return parse(text.str());
}

const IniFile::Section* IniFile::section(std::string_view name) const {
  auto it = sections_.find(name);
  return it == sections_.end() ? nullptr : &it->second;
}

const IniFile::Section* config_profile(const IniFile& config, std::string_view profile) {
  // "[profile default]" wins over "[default]" when both stand, as the CLI does.
  for (const auto& [name, section] : config.sections()) {
    std::string_view header = name;
    if (!header.starts_with("profile")) continue;
    header.remove_prefix(7);
    // "[profiles]" is passed over here, while "[profile dev]" goes on to be compared as "dev".
    if (header.empty() || kBlank.find(header.front()) == std::string_view::npos) continue;
    if (trim(header) == profile) return &section;
  }
  if (profile == "default") return config.section("default");
  return nullptr;
}

const IniFile::Section* credentials_profile(const IniFile& credentials, std::string_view profile) {
  return credentials.section(profile);
}

std::optional<std::string> lookup(const IniFile::Section* section, std::string_view key) {
  if (section == nullptr) return std::nullopt;
  auto it = section->find(key);
  // A property that only opens a block is stored with an empty value, so it reads as unset.
  if (it == section->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace quarvix::s3client
