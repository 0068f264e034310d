// The loopback video server. The web view's media player cannot read the media
// scheme, so stored videos are served to it over HTTP on 127.0.0.1 at a port the
// system picks, under a secret made at each start:
// "http://127.0.0.1:<port>/<secret as 64 hex>/media/<id>". It runs libsoup's server
// on a thread of its own ("quarn-video") with its own main context, and answers
// through serve_media_request for the video channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// Starts the server; called once before the pages load, as the policy their page is
// served with names its origin. Until the shared state exists it answers every media
// request 503. Returns once it listens, or once it failed: then the base stays empty,
// so videos keep the media scheme's address, and the reason waits for
// report_video_server (the log file may not have started yet). Main thread.
void start_video_server();

// Logs WARN "video server not started: {reason}" when the start failed; nothing when it
// listens. The setup step calls it once, after the shared state is registered. Main thread.
void report_video_server();

// "http://127.0.0.1:<port>/<secret>" once started, else "". Never logged. Main thread.
const std::string& video_base();

// "http://127.0.0.1:<port>" once started, else "": what the pages' policy lets
// media load from. Main thread.
const std::string& video_origin();

// The media path of a video address's `path`: what follows "/" and `secret` when the
// next character is "/" (the secret compared in constant time); none otherwise.
std::optional<std::string_view> video_media_path(std::string_view path, std::string_view secret);

}  // namespace quarn
