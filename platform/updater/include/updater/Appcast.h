// The update feed: an RSS 2.0 document whose items describe published builds.
//
//   <rss version="2.0" xmlns:tovrin="https://tovrin.app/xml-namespaces/updater">
//     <channel>
//       <item>
//         <title>Tovrin Notebooks 1.1</title>
//         <tovrin:version>42</tovrin:version>                      build number
//         <tovrin:shortVersionString>1.1.0</tovrin:shortVersionString>
//         <description>Release notes, shown as plain text.</description>
//         <enclosure url="https://…/notebooks-42.tar.gz" length="123456"
//                    type="application/gzip" tovrin:edSignature="base64…"/>
//       </item>
//     </channel>
//   </rss>
//
// An item without a build number, an https archive address, a length or a
// signature is left out. A document type declaration is refused, so no
// entity is ever expanded.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "updater/UpdateItem.h"

namespace tovrin::updater {

inline constexpr const char* kAppcastNamespace = "https://tovrin.app/xml-namespaces/updater";

class Appcast {
 public:
  Appcast() = delete;

  // The feed's complete items, in document order. Throws UpdaterError
  // (feedUnreadable) for a document that is not a well-formed RSS feed.
  static std::vector<UpdateItem> parse(std::string_view xml);

  // The item with the highest build number that is newer than
  // `currentVersion`, if any.
  static std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view currentVersion);
};

}  // namespace tovrin::updater
