/*
 * Looks up members of JSON objects for the record decoders and words the errors for missing or
 * mistyped ones. The array and object lookups go through member, which builds on optionalMember.
 */
#include "RecordCoding.h"

namespace tovrin::core::coding {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// isKind is one of Json's own type tests. A list under "offsets" read through objectMember gives:
// Expected an object for the key "offsets".
const Json& member(const Json& object, std::string_view key, bool (Json::*isKind)() const noexcept,
                   const char* kind) {
  const Json* found = optionalMember(object, key);
  if (found == nullptr) throw foundation::JsonError("The key " + quoted(key) + " is missing or null.");
  if (!(found->*isKind)()) {
    throw foundation::JsonError("Expected " + std::string(kind) + " for the key " + quoted(key) + ".");
  }
  return *found;
}

}  // namespace

// The pointer refers into object and is valid only while that object lives unchanged. A value that
// is not an object throws rather than counting as an absent key.
const Json* optionalMember(const Json& object, std::string_view key) {
  if (!object.is_object()) throw foundation::JsonError("Expected a JSON object.");
  const auto it = object.find(key);
  return (it == object.end() || it->is_null()) ? nullptr : &*it;
}

Date date(const Json& object, std::string_view key) { return Date{foundation::required<double>(object, key)}; }

const Json& arrayMember(const Json& object, std::string_view key) {
  return member(object, key, &Json::is_array, "an array");
}

const Json& objectMember(const Json& object, std::string_view key) {
  return member(object, key, &Json::is_object, "an object");
}

}  // namespace tovrin::core::coding
