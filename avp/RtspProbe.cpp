/*
 * Checks whether an RTSP server answers by sending it an OPTIONS request through libcurl and
 * judging the status code, then sends TEARDOWN without judging that reply. Every libcurl setup
 * step must succeed before the request is made; any failure leaves the result false.
 */
#include "avp/RtspProbe.h"

#include <curl/curl.h>

namespace avp
{

namespace
{

// Reports every byte as consumed, so libcurl does not abort the transfer over a reply body nobody
// reads.
size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

bool probeRtspUrl(const std::string& url)
{
    // libcurl's global state is set up on each call and released at the end of the same call.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return false;

    bool reachable = false;
    CURL* curl = curl_easy_init();
    if (curl)
    {
        // Each option is set only while the previous one succeeded, so the first failure skips the
        // rest and the request.
        CURLcode rc = curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, rtspProbeConnectTimeoutMs);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, rtspProbeTotalTimeoutMs);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_RTSP_STREAM_URI, url.c_str());
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, (long)CURL_RTSPREQ_OPTIONS);
        if (rc == CURLE_OK)
            rc = curl_easy_perform(curl);
        if (rc == CURLE_OK)
        {
            long status = 0;
            if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
                reachable = status >= 200 && status < 300;
            // The reply to TEARDOWN is not judged: there is no session, and servers
            // answer it with an error.
            if (curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, (long)CURL_RTSPREQ_TEARDOWN) == CURLE_OK)
                curl_easy_perform(curl);
        }
        curl_easy_cleanup(curl);
    }
    curl_global_cleanup();
    return reachable;
}

} // namespace avp
