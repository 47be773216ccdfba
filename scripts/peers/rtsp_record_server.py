#!/usr/bin/python3
"""RTSP server in record mode for tests: accepts ANNOUNCE/RECORD on 127.0.0.1 and
writes the pushed H.264 (and AAC) streams into one Matroska file.

Prints "port N" once listening and "done" when a recording session has ended.
Exits on SIGTERM/SIGINT or after --timeout seconds."""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True, help="Matroska file to record into")
    parser.add_argument("--mount", default="/live")
    parser.add_argument("--streams", default="video",
                        help="comma-separated stream kinds in announce order: audio, video")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args()

    Gst.init(None)
    branches = []
    for index, kind in enumerate(args.streams.split(",")):
        if kind == "video":
            branches.append("rtph264depay name=depay%d ! h264parse ! queue ! mux." % index)
        elif kind == "audio":
            branches.append("rtpmp4gdepay name=depay%d ! aacparse ! queue ! mux." % index)
        else:
            sys.exit("unknown stream kind " + kind)
    launch = "( %s matroskamux name=mux streamable=false ! filesink location=%s )" % (" ".join(branches), args.output)

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_transport_mode(GstRtspServer.RTSPTransportMode.RECORD)
    factory.set_launch(launch)
    factory.set_eos_shutdown(True)
    factory.set_shared(False)
    # RTP interleaved on the RTSP connection: nothing pushed before TEARDOWN is lost.
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)

    loop = GLib.MainLoop()

    def on_unprepared(_media):
        print("done", flush=True)

    def on_element_added(_bin, _sub_bin, element):
        # Keep the sender's RTP time stamps instead of re-timing packets by their arrival.
        factory_ = element.get_factory()
        if factory_ and factory_.get_name() == "rtpbin":
            element.set_property("buffer-mode", 0)

    def on_configure(_factory, media):
        media.connect("unprepared", on_unprepared)
        pipeline = media.get_element().get_parent()
        pipeline.connect("deep-element-added", on_element_added)

    factory.connect("media-configure", on_configure)

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    server.get_mount_points().add_factory(args.mount, factory)
    if server.attach(None) == 0:
        sys.exit("cannot listen")
    print("port %d" % server.get_bound_port(), flush=True)

    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    GLib.timeout_add(int(args.timeout * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
