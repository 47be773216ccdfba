#pragma once

#include <string>

namespace avp
{

// The url as it may appear in a log: the password of the user part, the stream key of an
// RTMP url (every path segment after the application), the last path segment of an RTSP
// url after its first and the values of the query are replaced by "****". Every form FFmpeg
// takes counts: "scheme://", "scheme:/" and "scheme:", the scheme in any case. Plain file
// paths come back unchanged.
std::string maskStreamUrl(const std::string& url);

// Whether the url is an address of that scheme ("rtsp"), in any case and in any of the forms
// above. A path never is one, whatever its first folder is called.
bool hasUrlScheme(const std::string& url, const char* scheme);

} // namespace avp
