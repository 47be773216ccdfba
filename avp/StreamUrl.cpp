#include "avp/StreamUrl.h"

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

} // namespace

std::string maskStreamUrl(const std::string& url)
{
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return url;

    size_t authorityBegin = schemeEnd + 3;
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

    bool rtmp = url.size() >= 4 && strncasecmp(url.c_str(), "rtmp", 4) == 0;
    if (rtmp)
    {
        // "/app/key...": keep the application, hide everything after it.
        size_t appEnd = path.find('/', path.empty() ? 0 : 1);
        if (appEnd != std::string::npos && appEnd + 1 < path.size())
            path = path.substr(0, appEnd + 1) + mask;
    }
    out += path;
    if (queryBegin != std::string::npos)
        out += "?" + maskQuery(query);
    return out;
}

} // namespace avp
