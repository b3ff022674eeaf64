// The signed assertion of the service-account token exchange: a JWT signed RS256.
//
// Header {"alg":"RS256","typ":"JWT","kid":<private_key_id>} and claims iss = client_email,
// scope, aud = token_uri, iat = now, exp = iat + 3600, each part base64url-encoded without padding.
//
// Threads: any; no shared state.
// Failures: throws SheetsError when the private key cannot be read as an RSA key or signing
// fails. The key and the assertion never appear in any text.
#pragma once

#include "account/key_record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Sheets_Func::detail {

std::string base64url(std::string_view bytes);

// `issued_at` is seconds since the epoch.
std::string make_assertion(const KeyRecord& key, std::string_view scope, std::int64_t issued_at);

}  // namespace Sheets_Func::detail
