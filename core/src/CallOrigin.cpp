#include "core/CallOrigin.h"

#include "RecordCoding.h"

namespace tovrin::core {

using foundation::Json;

Json CallOrigin::toJson() const {
  Json object{{"appName", appName},
              {"bundleIdentifier", bundleIdentifier},
              {"service", service},
              {"observedAt", observedAt.secondsSinceReferenceDate},
              {"evidence", "likely"}};
  coding::putIfPresent(object, "meetingTitle", meetingTitle);
  return object;
}

CallOrigin CallOrigin::fromJson(const Json& object) {
  CallOrigin origin{foundation::required<std::string>(object, "appName"),
                    foundation::required<std::string>(object, "bundleIdentifier"),
                    foundation::required<std::string>(object, "service"),
                    foundation::optional<std::string>(object, "meetingTitle"), coding::date(object, "observedAt"),
                    Evidence::likely};
  if (foundation::required<std::string>(object, "evidence") != "likely") {
    throw foundation::JsonError("The call evidence is not one this program knows.");
  }
  return origin;
}

}  // namespace tovrin::core
