// Stream urls as they may appear in the log: keys and passwords hidden, the rest kept so
// that the log still says where the output went.

#include "avp/StreamUrl.h"

#include <gtest/gtest.h>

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
