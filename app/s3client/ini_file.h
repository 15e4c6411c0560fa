// The text format of the AWS shared credentials and config files, read the
// way the AWS command-line tools read them:
//
//   [section name]          a section; the name is what stands between the
//                           first "[" and the last "]", trimmed
//   key = value             a property; "=" or ":" separates, both sides are
//                           trimmed, names are lower-cased
//   s3 =                    a property whose value is a block of indented
//     addressing_style = x  sub-properties, stored as "s3.addressing_style"
//   # text, ; text          a comment line (only whole lines)
//
// Lines end at "\n" (a "\r" before it is dropped). Lines before the first
// section, and lines that are none of the above, are skipped; a property that
// stands twice keeps its last value, and a section that stands twice is
// merged. Parsing never fails: these files are the user's, and one odd line
// must not hide the rest.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarvix::s3client {

class IniFile {
 public:
  using Section = std::map<std::string, std::string, std::less<>>;

  static IniFile parse(std::string_view text);
  // An absent or unreadable file reads as an empty one.
  static IniFile load(const std::string& path);

  const Section* section(std::string_view name) const;
  const std::map<std::string, Section, std::less<>>& sections() const { return sections_; }

 private:
  std::map<std::string, Section, std::less<>> sections_;
};

// The section of a profile in the config file: "[default]" (or
// "[profile default]") for the default profile, "[profile NAME]" otherwise.
const IniFile::Section* config_profile(const IniFile& config, std::string_view profile);
// The section of a profile in the credentials file: "[NAME]".
const IniFile::Section* credentials_profile(const IniFile& credentials, std::string_view profile);

std::optional<std::string> lookup(const IniFile::Section* section, std::string_view key);

}  // namespace quarvix::s3client
