#pragma once

#include <string>

namespace avp
{

// Asks the RTSP server of url for OPTIONS, then sends TEARDOWN. True when the server
// answered OPTIONS with a 2xx status; connection and reply are bounded by short time-outs.
bool probeRtspUrl(const std::string& url);

// Connection and whole-request time-outs of the probe, in milliseconds.
constexpr long rtspProbeConnectTimeoutMs = 3000;
constexpr long rtspProbeTotalTimeoutMs = 5000;

} // namespace avp
