#pragma once

#include <string>

namespace avp
{

// The url as it may appear in a log: the password of the user part, the stream key of an
// RTMP url (every path segment after the application) and the values of the query are
// replaced by "****". Plain file paths come back unchanged.
std::string maskStreamUrl(const std::string& url);

} // namespace avp
