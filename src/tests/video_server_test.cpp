// The loopback video server: the checks made before anything is read, the answers of
// a running server to requests it must refuse, and the policy naming its origin.
#include "video_server.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_config.h"
#include "app_state.h"
#include "shell_test_support.h"

namespace quarn {
namespace {

// As long as the secret of a running server, which the request test below finds to be 64
// characters.
const std::string kSecret(64, 'a');

// The path must begin with a slash, the exact secret and another slash; what is returned starts at
// that second slash. The near misses have a secret one character too long, one too short, and one
// that differs only in its last character.
TEST(VideoServer, TheSecretOpensThePath) {
  struct Case {
    std::string path;
    std::optional<std::string> media_path;
  };
  const std::string other = std::string(63, 'a') + "b";
  const std::vector<Case> cases = {
      {"/" + kSecret + "/media/abc", "/media/abc"},
      {"/" + kSecret + "/", "/"},
      {"/" + kSecret, std::nullopt},
      {"/" + kSecret + "a/media/abc", std::nullopt},
      {"/" + other + "/media/abc", std::nullopt},
      {"/" + kSecret.substr(1) + "/media/abc", std::nullopt},
      {"/media/abc", std::nullopt},
      {kSecret + "//media/abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = video_media_path(c.path, kSecret);
    // The result is turned into an owned string so that both sides have the same optional type and
    // can be compared and printed.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.media_path) << c.path;
  }
  // With an empty secret the expected prefix would be just "//", and this path would pass. No
  // secret must mean no access.
  EXPECT_FALSE(video_media_path("//media/abc", ""));
}

TEST(VideoServer, ThePolicyNamesTheOriginInMediaSrcAlone) {
  const std::string plain = content_security_policy("");
  const std::string with = content_security_policy("http://127.0.0.1:4321");
  EXPECT_NE(plain.find("; media-src 'self' blob: quarn:; "), std::string::npos) << plain;
  EXPECT_NE(with.find("; media-src 'self' blob: quarn: http://127.0.0.1:4321; "), std::string::npos) << with;
  // Nothing else changes: no other directive names the server.
  std::string rest = with;
  // Cuts out the first mention of the origin with its leading space. If another directive named it
  // too, the remainder would differ from the plain policy.
  rest.erase(rest.find(" http://127.0.0.1:4321"), std::string(" http://127.0.0.1:4321").size());
  EXPECT_EQ(rest, plain);
  EXPECT_EQ(plain.find("http:"), std::string::npos);
}

// The status line's code of one request sent as it stands.
int status_of(int port, const std::string& request) {
  GSocketClient* client = g_socket_client_new();
  GError* error = nullptr;
  // A bare socket rather than an HTTP client, so that wrong or absent Host headers reach the
  // server exactly as written.
  GSocketConnection* connection = g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, &error);
  g_object_unref(client);
  if (connection == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string reply;
  char buffer[4096];
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    // Zero means the server closed the connection, a negative value an error. The loop relies on
    // that close, which is why the requests ask for "Connection: close" or speak HTTP/1.0.
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(connection);
  if (!reply.starts_with("HTTP/1.")) return -1;
  // In "HTTP/1.1 404 Not Found" the code is the three characters from index 9, after the eight of
  // the version and a space.
  return std::stoi(reply.substr(9, 3));
}

class VideoServerRequests : public testing::ShellStateTest {};

// Walks through the server's states in order: started without data, where a right address gets
// 503, then with data but a locked session, where it gets 403. Each wrong address, host or method
// gets 404 instead, so the answer does not reveal the session's state to a caller without the
// secret.
TEST_F(VideoServerRequests, RefusalsComeBeforeAnythingIsRead) {
  start_video_server();
  const std::string& base = video_base();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  // The base is the origin, a slash and the secret, so its last slash divides the two.
  EXPECT_EQ(video_origin(), base.substr(0, base.rfind('/')));
  const std::string secret = base.substr(base.rfind('/') + 1);
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  const int port = std::stoi(video_origin().substr(std::string("http://127.0.0.1:").size()));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string media = "/" + secret + "/media/aaaaaaaa-0000-4000-8000-00000000000a";
  // The host line brings its own line ending, which lets a case add a further header after it, as
  // POST does with Content-Length.
  auto request = [](std::string_view method, const std::string& path, const std::string& host_line) {
    return std::string(method) + " " + path + " HTTP/1.1\r\n" + host_line + "Range: bytes=0-\r\nConnection: close\r\n\r\n";
  };

  // Before the office data is open the right address is answered at once.
  EXPECT_EQ(status_of(port, request("GET", media, "Host: " + host + "\r\n")), 503);

  // From here on the server finds the data, and the locked session is what stops the right
  // address.
  app_state_slot().set(state_);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // Right in length and alphabet, so that only the comparison with the real secret can reject it.
  const std::string wrong = "/" + std::string(64, '0') + "/media/aaaaaaaa-0000-4000-8000-00000000000a";
  const std::vector<Case> cases = {
      {"locked session", request("GET", media, "Host: " + host + "\r\n"), 403},
      {"wrong secret", request("GET", wrong, "Host: " + host + "\r\n"), 404},
      {"no secret", request("GET", "/media/aaaaaaaa-0000-4000-8000-00000000000a", "Host: " + host + "\r\n"), 404},
      {"host by name", request("GET", media, "Host: localhost:" + std::to_string(port) + "\r\n"), 404},
      {"host without the port", request("GET", media, "Host: 127.0.0.1\r\n"), 404},
      {"another host", request("GET", media, "Host: example.com\r\n"), 404},
      {"no host", "GET " + media + " HTTP/1.0\r\n\r\n", 404},
      {"HEAD", request("HEAD", media, "Host: " + host + "\r\n"), 404},
      {"POST", request("POST", media, "Host: " + host + "\r\nContent-Length: 0\r\n"), 404},
      {"outside /media/", request("GET", "/" + secret + "/other", "Host: " + host + "\r\n"), 404},
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(port, c.request), c.status) << c.name;
}

}  // namespace
}  // namespace quarn
