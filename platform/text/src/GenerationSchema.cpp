/*
 * Builds trees that describe the form of a JSON value, writes them out as JSON Schema, and checks
 * finished values against them. The factory functions fill in the fields that belong to one type
 * and hand the node out as const, so one node can be shared by several parents. Both jsonSchema
 * and validates walk the tree recursively and have to agree: what the written schema demands is
 * what validates accepts.
 */
#include "text/GenerationSchema.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace tovrin::text {

// The order of `properties` matters: jsonSchema writes them in it, and SchemaMatcher accepts a
// reply's keys in no other.
std::shared_ptr<const GenerationSchema> GenerationSchema::object(std::string title, std::vector<Property> properties) {
  auto schema = std::make_shared<GenerationSchema>();
  schema->type = Type::object;
  schema->title = std::move(title);
  schema->properties = std::move(properties);
  return schema;
}

// The bounds are stored as given, and an absent maximum means no upper limit. SchemaMatcher
// refuses `uniqueItems` unless the items are integers with listed values.
std::shared_ptr<const GenerationSchema> GenerationSchema::array(std::shared_ptr<const GenerationSchema> items,
                                                                int minimumItems, std::optional<int> maximumItems,
                                                                bool uniqueItems) {
  auto schema = std::make_shared<GenerationSchema>();
  schema->type = Type::array;
  schema->items = std::move(items);
  schema->minimumItems = minimumItems;
  schema->maximumItems = maximumItems;
  schema->uniqueItems = uniqueItems;
  return schema;
}

// An empty list allows any integer, not none.
std::shared_ptr<const GenerationSchema> GenerationSchema::integer(std::vector<std::int64_t> allowedValues) {
  auto schema = std::make_shared<GenerationSchema>();
  schema->type = Type::integer;
  schema->allowedValues = std::move(allowedValues);
  return schema;
}

std::shared_ptr<const GenerationSchema> GenerationSchema::boolean() {
  auto schema = std::make_shared<GenerationSchema>();
  schema->type = Type::boolean;
  return schema;
}

// Uses ordered_json because plain nlohmann::json sorts its keys, which would lose the order of the
// properties.
nlohmann::ordered_json GenerationSchema::jsonSchema() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (type) {
    case Type::object: {
      if (!title.empty()) out["title"] = title;
      out["type"] = "object";
      nlohmann::ordered_json properties = nlohmann::ordered_json::object();
      nlohmann::ordered_json required = nlohmann::ordered_json::array();
      for (const Property& property : this->properties) {
        nlohmann::ordered_json entry = property.schema->jsonSchema();
        // The description belongs to the property, not to the node, so a shared node can be
        // described differently in each place.
        if (!property.description.empty()) entry["description"] = property.description;
        properties[property.name] = std::move(entry);
        required.push_back(property.name);
      }
      out["properties"] = std::move(properties);
      out["required"] = std::move(required);
      // Matches the size test in validates, which refuses a value with extra keys.
      out["additionalProperties"] = false;
      break;
    }
    case Type::array:
      out["type"] = "array";
      out["items"] = items->jsonSchema();
      out["minItems"] = minimumItems;
      if (maximumItems) out["maxItems"] = *maximumItems;
      if (uniqueItems) out["uniqueItems"] = true;
      break;
    case Type::integer:
      out["type"] = "integer";
      // Allowed values 1, 2 and 3 give {"type":"integer","enum":[1,2,3]}; an empty list writes no
      // "enum", as an empty one would allow nothing.
      if (!allowedValues.empty()) out["enum"] = allowedValues;
      break;
    case Type::boolean:
      out["type"] = "boolean";
      break;
  }
  return out;
}

// Key order is not checked here, since a parsed object no longer carries it.
bool GenerationSchema::validates(const nlohmann::json& value) const {
  switch (type) {
    case Type::object: {
      // With equal sizes, finding each property by name also rules out strangers: for properties a
      // and b, {"a":1,"c":2} has the right size but lacks b.
      if (!value.is_object() || value.size() != properties.size()) return false;
      return std::all_of(properties.begin(), properties.end(), [&](const Property& property) {
        const auto found = value.find(property.name);
        return found != value.end() && property.schema->validates(*found);
      });
    }
    case Type::array: {
      if (!value.is_array()) return false;
      const auto count = static_cast<int>(value.size());
      if (count < minimumItems || (maximumItems && count > *maximumItems)) return false;
      if (!std::all_of(value.begin(), value.end(), [&](const nlohmann::json& item) { return items->validates(item); })) {
        return false;
      }
      // The set drops repeats, so [1,2,1] leaves 2 elements against 3 and fails.
      return !uniqueItems || std::set<nlohmann::json>(value.begin(), value.end()).size() == value.size();
    }
    case Type::integer:
      // A number written with a fraction, such as 3.0, is parsed as floating point and is refused.
      if (!value.is_number_integer()) return false;
      // Beyond the signed range no allowed value can match.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
        return allowedValues.empty();
      }
      // Larger unsigned values have returned above, so the conversion to a signed number cannot
      // overflow here.
      return allowedValues.empty() ||
             std::find(allowedValues.begin(), allowedValues.end(), value.get<std::int64_t>()) != allowedValues.end();
    case Type::boolean:
      return value.is_boolean();
  }
  return false;
}

}  // namespace tovrin::text
