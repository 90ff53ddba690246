// The form a generated reply must take: a JSON value described by a small
// schema. Objects have fixed properties, all required, written in their
// order; arrays bound their number of items and may forbid repeats;
// integers may be limited to a list of values; Booleans are true or false.
//
// The language-model layer generates replies that can take no other form
// (SchemaTokenFilter) and checks each reply once more (validates).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrin::text {

struct GenerationSchema {
  enum class Type { object, array, integer, boolean };

  struct Property {
    std::string name;
    std::string description;
    std::shared_ptr<const GenerationSchema> schema;
  };

  Type type = Type::object;
  std::string title;        // a record's type name; objects only
  std::vector<Property> properties;  // objects
  std::shared_ptr<const GenerationSchema> items;  // arrays
  int minimumItems = 0;                            // arrays
  std::optional<int> maximumItems;                 // arrays
  bool uniqueItems = false;  // arrays of integers with allowed values only
  std::vector<std::int64_t> allowedValues;  // integers; empty allows any

  static std::shared_ptr<const GenerationSchema> object(std::string title, std::vector<Property> properties);
  static std::shared_ptr<const GenerationSchema> array(std::shared_ptr<const GenerationSchema> items,
                                                       int minimumItems, std::optional<int> maximumItems,
                                                       bool uniqueItems);
  static std::shared_ptr<const GenerationSchema> integer(std::vector<std::int64_t> allowedValues = {});
  static std::shared_ptr<const GenerationSchema> boolean();

  // The schema in JSON Schema's words, as a model is shown it.
  nlohmann::ordered_json jsonSchema() const;

  // Whether `value` has this form: no key an object does not name, every
  // bound, allowed value and repeat rule kept.
  bool validates(const nlohmann::json& value) const;
};

}  // namespace tovrin::text
