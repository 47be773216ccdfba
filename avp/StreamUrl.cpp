/*
 * Parses stream addresses by hand into scheme, authority, path and query, then uses those pieces
 * to hide secrets for logs and to sort outputs. schemeLength is the shared parser, and authorityOf
 * the shared authority finder for masking and the live-address test, so a drive letter or a plain
 * path is never taken for an address. Masking keeps the structure: separators, keys, users and the
 * application segment stay, and only values become "****".
 */
#include "avp/StreamUrl.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace avp
{

namespace
{

const char* const mask = "****";

// Keeps every '&' and every key with its '=' and hides only what follows. An item without '=' is
// hidden whole and an empty item stays empty, so "a=1&&b" becomes "a=****&&****".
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

// Where the authority (user@host:port) of a url with a scheme of length n begins and ends:
// after the ':' and at most two slashes (FFmpeg takes "scheme:host", "scheme:/host" and
// "scheme://host" alike), up to the path, the query or the fragment.
void authorityOf(const std::string& url, size_t n, size_t& begin, size_t& end)
{
    begin = n + 1;
    for (int slashes = 0; slashes < 2 && begin < url.size() && url[begin] == '/'; ++slashes)
        ++begin;
    end = url.find_first_of("/?#", begin);
    if (end == std::string::npos)
        end = url.size();
}

enum class Case
{
    Exact,
    Any
};

bool startsWith(const std::string& url, const char* prefix, Case c)
{
    const size_t n = std::strlen(prefix);
    return c == Case::Exact ? url.compare(0, n, prefix) == 0 : strncasecmp(url.c_str(), prefix, n) == 0;
}

bool endsWithAnyCase(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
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
    // Without a scheme the url is a file path, with nothing to hide.
    if (scheme == 0)
        return url;
    size_t authorityBegin, authorityEnd;
    authorityOf(url, scheme, authorityBegin, authorityEnd);

    std::string out = url.substr(0, authorityBegin);
    std::string authority = url.substr(authorityBegin, authorityEnd - authorityBegin);
    // The last '@' ends the user part, so an '@' inside a password stays hidden; text after the
    // user part's first ':' is masked, and a user without a password is kept.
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
    // The fragment is dropped from the logged url rather than masked.
    if (fragment != std::string::npos)
        rest.erase(fragment);
    size_t queryBegin = rest.find('?');
    std::string path = rest.substr(0, queryBegin);
    std::string query = queryBegin == std::string::npos ? std::string() : rest.substr(queryBegin + 1);

    // These are prefix tests on the whole url in any case, so rtmps, rtmpt and "RTMP:" urls all
    // count as RTMP here.
    const bool rtmp = startsWith(url, "rtmp", Case::Any);
    const bool rtsp = startsWith(url, "rtsp", Case::Any);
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

bool isRtspOutput(const std::string& url, const std::string& format)
{
    return hasUrlScheme(url, "rtsp") || strcasecmp(format.c_str(), "rtsp") == 0;
}

bool isFlvOutput(const std::string& url, const std::string& muxerName)
{
    return endsWithAnyCase(url, "flv") || strcasecmp(muxerName.c_str(), "flv") == 0;
}

bool isLiveStreamAddress(const std::string& url)
{
    const size_t n = schemeLength(url);
    const std::string scheme = url.substr(0, n);
    if (scheme != "rtmp" && scheme != "rtmps" && scheme != "rtmpt" && scheme != "rtmpts" && scheme != "rtsp")
        return false;
    size_t begin, end;
    authorityOf(url, n, begin, end);
    // user:password@host:port
    std::string authority = url.substr(begin, end - begin);
    // With no '@', rfind gives npos and npos + 1 wraps to 0, so nothing is erased.
    authority.erase(0, authority.rfind('@') + 1);
    const size_t hostEnd = authority.compare(0, 1, "[") == 0 ? authority.find(']') : authority.find(':');
    const std::string host = authority.substr(0, hostEnd);
    return !host.empty() && host != "[" && host.find_first_of(" \t") == std::string::npos;
}

const char* liveStreamAddressForm()
{
    return "a lower-case rtmp, rtmps, rtmpt, rtmpts or rtsp address with a server, such as rtmp://host/app/key";
}

std::string liveStreamFormat(const std::string& url)
{
    return startsWith(url, "rtmp", Case::Exact) ? "flv" : "rtsp";
}

bool isStreamingUrl(const std::string& url)
{
    return url.size() >= 5 && (startsWith(url, "rtsp", Case::Exact) || startsWith(url, "rtmp", Case::Exact));
}

} // namespace avp
