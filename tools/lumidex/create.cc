// lumidex create DIR --schema FILE: a new, empty index in DIR (created when
// missing) with the schema of FILE (the schema's JSON form).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/index.h"
#include "engine/schema/schema_json.h"
#include "tools/lumidex/arguments.h"
#include "tools/lumidex/command.h"

namespace lumidex::tool {

// Works in two stages: the schema is read and validated first, and only then is the disk touched,
// so a bad schema file leaves no directory behind.
int run_create(std::span<const std::string_view> args) {
  constexpr std::string_view WITH_VALUE[] = {"--schema"};
  Arguments parsed = Arguments::parse(args, WITH_VALUE, {});
  if (!parsed.error.empty()) return fail(parsed.error);
  // `value` is empty when --schema is absent, so this check is what makes the dereference below
  // valid.
  if (parsed.positional.size() != 1 || !parsed.value("--schema")) {
    return fail("usage: lumidex create DIR --schema FILE");
  }
  const std::filesystem::path dir(parsed.positional[0]);
  const std::filesystem::path schema_path(*parsed.value("--schema"));

  std::ifstream schema_file(schema_path, std::ios::binary);
  if (!schema_file) return fail("cannot read schema file '" + schema_path.string() + "'");
  std::stringstream text;
  text << schema_file.rdbuf();
  auto schema = schema_from_json_text(text.str());
  if (!schema) return fail("invalid schema in '" + schema_path.string() + "': " + schema.error());
  if (schema->num_fields() == 0) return fail("invalid schema in '" + schema_path.string() + "': no field");

  std::error_code ec;
  // A directory that already exists is not an error here; the error_code overload reports failures
  // without throwing, so they become a one-line message.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create directory '" + dir.string() + "': " + ec.message());
  // The schema is moved into the index, so it must not be used after this call.
  auto index = Index::create_in_dir(dir, *std::move(schema));
  if (!index) return fail("cannot create index in '" + dir.string() + "': " + index.error().display());
  return EXIT_OK;
}

}  // namespace lumidex::tool
