#include "FlatJson.h"

#include <nlohmann/json.hpp>

namespace vintrel {

std::optional<std::string> FindFlatJsonString(std::string_view json, std::string_view key) {
  using Json = nlohmann::json;
  // The library keeps one of two equal keys silently; which value a reader gets would then
  // depend on the library, so the key named twice makes the text unusable.
  int keyCount = 0;
  const Json::parser_callback_t countKey = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.get<std::string>() == key) ++keyCount;
    return true;
  };
  // Strict: the whole text, valid UTF-8, no comments; errors give a discarded value, not an exception.
  const Json object = Json::parse(json.begin(), json.end(), countKey, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object() || keyCount > 1) return std::nullopt;
  for (const auto& member : object.items()) {
    if (!member.value().is_string()) return std::nullopt;
  }
  const auto found = object.find(std::string(key));
  if (found == object.end()) return std::nullopt;
  std::string value = found->get<std::string>();
  // A C string could not carry it whole.
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

}  // namespace vintrel
