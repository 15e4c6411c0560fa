/*
 * Turns records into JSON text. The to_json overloads, which the JSON library finds by argument
 * type, build the objects, and the text overloads all end in the one that dumps a Json value.
 */
#include "app/records.h"

namespace quarvix {

void to_json(Json& json, const Payload& payload) { json = Json{{"message", payload.message}}; }

void to_json(Json& json, const S3Profile& profile) { json = Json{{"name", profile.name}}; }

void to_json(Json& json, const File& file) {
  json = Json{{"name", file.name},
              {"bucket", file.bucket},
              {"size", file.size},
              {"mod_time", file.mod_time},
              {"ftype", file.ftype}};
}

std::string to_json_text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_json_text(const Payload& payload) { return to_json_text(Json(payload)); }

std::string to_json_text(const std::vector<S3Profile>& profiles) {
  // Starts as an array because a default Json is null, and an empty list would print "null".
  Json list = Json::array();
  for (const auto& profile : profiles) list.push_back(profile);
  return to_json_text(list);
}

std::string to_json_text(const std::vector<File>& files) {
  Json list = Json::array();
  for (const auto& file : files) list.push_back(file);
  return to_json_text(list);
}

}  // namespace quarvix
