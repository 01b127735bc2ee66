// Addresses: the origin of an address, and what a page load's address may show in the log.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Splits "scheme://authority/..." into its lower-cased origin "scheme://authority". Nothing for an
// address without an authority or with user information in it.
std::string url_origin(std::string_view url);

// The host (with its port, if any) of an address, in lower case, without user information;
// empty for an address without an authority ("data:", "about:blank").
std::string url_host(std::string_view url);

// The address without user information, query or fragment: scheme, host, port and path. Sign-in
// callbacks carry codes and tokens in the query or fragment, which must never reach the log.
std::string address_for_log(std::string_view url);

}  // namespace kivo
