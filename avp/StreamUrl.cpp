#include "avp/StreamUrl.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace avp
{

namespace
{

const char* const mask = "****";

std::string maskQuery(const std::string& query)
{
    std::string out;
    size_t pos = 0;
    for (;;)
    {
        size_t end = query.find('&', pos);
        std::string item = query.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            out += item.substr(0, eq + 1) + mask;
        else if (!item.empty())
            out += mask;
        if (end == std::string::npos)
            break;
        out += '&';
        pos = end + 1;
    }
    return out;
}

// Length of the url's scheme ("rtmp" of "rtmp:..."), 0 when it has none: at least two
// characters (a drive letter is no scheme), a letter first, then letters, digits, "+-.".
size_t schemeLength(const std::string& url)
{
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return 0;
    for (size_t i = 1; i < colon; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return colon;
}

} // namespace

bool hasUrlScheme(const std::string& url, const char* scheme)
{
    const size_t n = schemeLength(url);
    return n > 0 && n == std::strlen(scheme) && strncasecmp(url.c_str(), scheme, n) == 0;
}

std::string maskStreamUrl(const std::string& url)
{
    const size_t scheme = schemeLength(url);
    if (scheme == 0)
        return url;
    // FFmpeg takes "scheme:host", "scheme:/host" and "scheme://host" alike.
    size_t authorityBegin = scheme + 1;
    for (int slashes = 0; slashes < 2 && authorityBegin < url.size() && url[authorityBegin] == '/'; ++slashes)
        ++authorityBegin;
    size_t authorityEnd = url.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();

    std::string out = url.substr(0, authorityBegin);
    std::string authority = url.substr(authorityBegin, authorityEnd - authorityBegin);
    size_t at = authority.rfind('@');
    if (at != std::string::npos)
    {
        std::string userInfo = authority.substr(0, at);
        size_t colon = userInfo.find(':');
        if (colon != std::string::npos)
            userInfo = userInfo.substr(0, colon + 1) + mask;
        out += userInfo + authority.substr(at);
    }
    else
        out += authority;

    std::string rest = url.substr(authorityEnd);
    size_t fragment = rest.find('#');
    if (fragment != std::string::npos)
        rest.erase(fragment);
    size_t queryBegin = rest.find('?');
    std::string path = rest.substr(0, queryBegin);
    std::string query = queryBegin == std::string::npos ? std::string() : rest.substr(queryBegin + 1);

    const bool rtmp = strncasecmp(url.c_str(), "rtmp", 4) == 0;
    const bool rtsp = strncasecmp(url.c_str(), "rtsp", 4) == 0;
    // "/app/key...": the application stays, what follows it is hidden (every segment for
    // RTMP, the last one for RTSP).
    size_t appEnd = path.find('/', path.empty() ? 0 : 1);
    if (appEnd != std::string::npos && appEnd + 1 < path.size())
    {
        if (rtmp)
            path = path.substr(0, appEnd + 1) + mask;
        else if (rtsp)
        {
            size_t last = path.rfind('/');
            if (last + 1 < path.size())
                path = path.substr(0, last + 1) + mask;
        }
    }
    out += path;
    if (queryBegin != std::string::npos)
        out += "?" + maskQuery(query);
    return out;
}

} // namespace avp
