#pragma once

// Stream addresses, each rule written once: what an output's url names, whether it is a
// streaming server's address, and how it may appear in a log. The rules differ on purpose:
// the writer's tests (hasUrlScheme, isRtspOutput, isFlvOutput, the masking) are blind to
// case; the live task's (isLiveStreamAddress, liveStreamFormat) and NVENC's
// (isStreamingUrl) are not.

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

// The writer's RTSP output, which is probed before it opens: a url of scheme rtsp or the
// format "rtsp", both in any case.
bool isRtspOutput(const std::string& url, const std::string& format);

// An FLV output, whose sound is encoded at 44100 Hz: a url (file name) that ends in "flv"
// or the muxer "flv", both in any case.
bool isFlvOutput(const std::string& url, const std::string& muxerName);

// A live address: a lower-case scheme the writer streams to and the RTSP probe can ask
// (rtmp, rtmps, rtmpt, rtmpts, rtsp), ':' and a host, with or without the slashes
// ("rtmp://host/app", "rtmp:/host", "rtmp:host"). Anything else would be taken for a local
// file ("rtmp.127.0.0.1") or sent to the wrong peer ("http://x").
bool isLiveStreamAddress(const std::string& url);

// What isLiveStreamAddress accepts, in words for a refusal: "a lower-case rtmp, ... address
// with a server, such as rtmp://host/app/key".
const char* liveStreamAddressForm();

// The live stream's container: "flv" when the url starts with the four letters rtmp
// (exactly: "RTMP://..." is "rtsp"), else "rtsp".
std::string liveStreamFormat(const std::string& url);

// A network output, on which NVENC repeats the parameter sets at every key frame: a url of
// at least five characters whose first four are exactly "rtsp" or "rtmp".
bool isStreamingUrl(const std::string& url);

} // namespace avp
