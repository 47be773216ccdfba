// Stream urls: which output they name, which are a live server's address, and how they
// may appear in the log (keys and passwords hidden, the rest kept so that the log still says
// where the output went).

#include "avp/StreamUrl.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

TEST(StreamUrlMask, HidesKeysAndPasswordsOnly)
{
    struct Case
    {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"rtmp://a.example.com/live2/abcd-efgh-ijkl", "rtmp://a.example.com/live2/****"},
        {"rtmp://127.0.0.1:1935/live/key/more", "rtmp://127.0.0.1:1935/live/****"},
        {"RTMPS://host/app/key?token=t0k3n", "RTMPS://host/app/****?token=****"},
        {"rtmp://host/live", "rtmp://host/live"},
        {"rtmp://host/live/", "rtmp://host/live/"},
        {"rtmp://user:secret@host/live/key", "rtmp://user:****@host/live/****"},
        {"rtsp://admin:p%40ss@10.0.0.2:554/stream1", "rtsp://admin:****@10.0.0.2:554/stream1"},
        {"rtsp://host:8554/live?user=a&password=b", "rtsp://host:8554/live?user=****&password=****"},
        {"rtsp://user@host/live", "rtsp://user@host/live"},
        {"rtsp://host/live#frag", "rtsp://host/live"},
        // the forms FFmpeg takes without "//" and in any case of the scheme
        {"rtmp:/127.0.0.1:19351/live/KEY", "rtmp:/127.0.0.1:19351/live/****"},
        {"rtmp:127.0.0.1:19351/live/KEY", "rtmp:127.0.0.1:19351/live/****"},
        {"Rtmp://host/live/KEY", "Rtmp://host/live/****"},
        {"rtmpt:host:80/app/KEY?x=1", "rtmpt:host:80/app/****?x=****"},
        {"rtmp:/u:pw@host/live/KEY", "rtmp:/u:****@host/live/****"},
        // RTSP: the stream name after the mount
        {"rtsp://host:8554/live/KEY", "rtsp://host:8554/live/****"},
        {"RTSP:/host/a/b/KEY?t=s", "RTSP:/host/a/b/****?t=****"},
        {"rtsp://host/live/", "rtsp://host/live/"},
        // any other scheme keeps its path but not its query values or password
        {"srt://host:9000?streamid=KEY&passphrase=PW", "srt://host:9000?streamid=****&passphrase=****"},
        {"/home/u/Videos/2024-01-01-10-00-00.mp4", "/home/u/Videos/2024-01-01-10-00-00.mp4"},
        {"D:/rec/2024-01-01-10-00-00.mp4", "D:/rec/2024-01-01-10-00-00.mp4"},
        {"rec/a:b.mp4", "rec/a:b.mp4"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(avp::maskStreamUrl(c.url), c.logged) << c.url;
}

// Only addresses of a server reach the live writer: the rest it would write as a local file
// or send to a peer that speaks neither protocol.
TEST(StreamUrl, LiveAddressesNeedALowerCaseStreamingSchemeAndAHost)
{
    struct Case
    {
        const char* url;
        bool accepted;
    } cases[] = {
        {"rtmp://127.0.0.1/live/key", true},
        {"rtmp://127.0.0.1:1935/live", true},
        {"rtmps://host/app", true},
        {"rtmpt://host/app", true},
        {"rtmpts://host/app", true},
        {"rtsp://127.0.0.1:8554/cam", true},
        {"rtsp://user:pass@host/x", true},
        {"rtmp://[::1]:1935/live", true},
        {"rtmp:/host/app", true},
        {"rtmp:host/app", true},
        {"rtmp.127.0.0.1", false},
        {"rtmp//host/live", false},
        {"rtmpx", false},
        {"rtmpx://host/app", false},
        {"rtmp", false},
        {"http://x", false},
        {"pano", false},
        {"", false},
        {"RTMP://host/app", false},
        {"Rtsp://host/app", false},
        {"rtmp://", false},
        {"rtmp:", false},
        {"rtmp:///app", false},
        {"rtmp://:1935/app", false},
        {"rtmp://user@/app", false},
        {"rtmp:// host/app", false},
        {"rtmp://[]/app", false},
        {"file:rtmp://host", false},
        {"/tmp/rtmp://host", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(avp::isLiveStreamAddress(c.url), c.accepted) << c.url;
}

// The words a refusal shows describe the rule: every scheme it accepts, in lower case, with a
// server, and an example that passes.
TEST(StreamUrl, AddressFormNamesWhatTheRuleAccepts)
{
    const std::string form = avp::liveStreamAddressForm();
    std::set<std::string> words;
    std::istringstream in(form);
    for (std::string w; in >> w;)
        words.insert(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    for (const char* scheme : {"rtmp", "rtmps", "rtmpt", "rtmpts", "rtsp"})
    {
        const std::string s = scheme;
        EXPECT_TRUE(avp::isLiveStreamAddress(s + "://host/app")) << s;
        EXPECT_EQ(words.count(s), 1u) << s << ": " << form;
    }
    for (const char* word : {"lower-case", "server"})
        EXPECT_NE(form.find(word), std::string::npos) << word << ": " << form;
    const std::string::size_type example = form.find("such as ");
    ASSERT_NE(example, std::string::npos) << form;
    EXPECT_TRUE(avp::isLiveStreamAddress(form.substr(example + 8))) << form;
    EXPECT_EQ(form.find('\n'), std::string::npos);
}

// Which output a url names. The writer's tests are blind to case; the live task's choice of
// container and NVENC's streaming test compare the first four characters exactly.
TEST(StreamUrl, SchemeTestsKeepTheirOwnCaseRules)
{
    struct Case
    {
        const char* url;
        bool rtspScheme;    // hasUrlScheme(url, "rtsp"), also isRtspOutput with no format
        const char* format; // liveStreamFormat
        bool streaming;     // isStreamingUrl
    } cases[] = {
        {"rtmp://host/live/key", false, "flv", true},
        {"rtmps://host/live", false, "flv", true},
        {"RTMP://host/live", false, "rtsp", false},
        {"Rtmp://host/live", false, "rtsp", false},
        {"rtsp://host/live", true, "rtsp", true},
        {"RTSP://host/live", true, "rtsp", false},
        {"rtsp:/host/live", true, "rtsp", true},
        {"rtsps://host/live", false, "rtsp", true},
        {"rtmpx", false, "flv", true},
        {"rtmp", false, "flv", false},
        {"rtm", false, "rtsp", false},
        {"/tmp/rtsp://host", false, "rtsp", false},
        {"/tmp/out.mp4", false, "rtsp", false},
        {"", false, "rtsp", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(avp::hasUrlScheme(c.url, "rtsp"), c.rtspScheme) << c.url;
        EXPECT_EQ(avp::isRtspOutput(c.url, ""), c.rtspScheme) << c.url;
        EXPECT_EQ(avp::liveStreamFormat(c.url), c.format) << c.url;
        EXPECT_EQ(avp::isStreamingUrl(c.url), c.streaming) << c.url;
    }
    EXPECT_TRUE(avp::isRtspOutput("tcp://127.0.0.1:1", "rtsp"));
    EXPECT_TRUE(avp::isRtspOutput("x", "RTSP"));
    EXPECT_FALSE(avp::isRtspOutput("rtmp://host/live", "flv"));

    EXPECT_TRUE(avp::isFlvOutput("/tmp/out.flv", "mp4"));
    EXPECT_TRUE(avp::isFlvOutput("/tmp/OUT.FLV", ""));
    EXPECT_TRUE(avp::isFlvOutput("rtmp://host/live/key", "flv"));
    EXPECT_TRUE(avp::isFlvOutput("rtmp://host/live/key", "FLV"));
    EXPECT_FALSE(avp::isFlvOutput("/tmp/flv.mp4", "mp4"));
    EXPECT_FALSE(avp::isFlvOutput("rtsp://host/live", "rtsp"));
}
