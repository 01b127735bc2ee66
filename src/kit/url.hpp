// Addresses in the log: what a page load's address may show there.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// The address without user information, query or fragment: scheme, host, port and path. Sign-in
// callbacks carry codes and tokens in the query or fragment, which must never reach the log.
std::string address_for_log(std::string_view url);

}  // namespace kivo
