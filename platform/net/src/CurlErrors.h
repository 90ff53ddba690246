// The one place where libcurl's result codes become sentences for people.
#pragma once

#include <string>

#include <curl/curl.h>

namespace tovrin::net {

// One plain English sentence for a failed transfer's code.
std::string describeCurlCode(CURLcode code);

}  // namespace tovrin::net
