// Profile discovery: the section headers of the AWS shared credentials file.
//
// Only header lines are read (a line whose first character is "["); the
// profile name is the line with every "[" and every "]" removed, nothing else
// trimmed. Keys, values, comments and indented headers are ignored. Names come
// in file order; duplicates stay.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/records.h"

namespace quarvix {

// The credentials file every AWS tool reads, for the process's environment
// (s3client/aws_files.h; the S3 client reads the same file). None without a
// home directory to find it in.
std::optional<std::filesystem::path> credentials_path();

// The profiles of the credentials file. Never fails and prints nothing: a
// missing or unreadable file gives an empty list.
std::vector<S3Profile> get_all_profiles();

// The profiles of the file at `path`. A line that is not valid UTF-8 is
// skipped; a read error (for instance `path` names a directory) ends the
// reading and the names found before it are returned.
std::vector<S3Profile> read_profiles(const std::filesystem::path& path);

// The same, from an open file descriptor (read to its end, not closed).
std::vector<S3Profile> read_profiles_from_fd(int fd);

}  // namespace quarvix
