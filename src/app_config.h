// The build-time configuration of the shell: the program's identity, its one
// window, where the pages are served from and the policy they run under.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "asset_table.h"
#include "build_facts.h"

namespace quarn {

inline constexpr std::string_view kProductName = "QUARN";
inline constexpr std::string_view kVersion = kAppVersion;
// Names the GApplication on the session bus and the per-user folders.
inline constexpr std::string_view kAppId = "com.quarn.realestate";

inline constexpr std::string_view kWindowTitle = "QUARN | إدارة العقارات";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 740;
inline constexpr int kWindowMinWidth = 860;
inline constexpr int kWindowMinHeight = 420;

// The pages live under one origin of a scheme of their own; the media scheme
// "quarn" is registered beside it.
inline constexpr std::string_view kPagesScheme = "quarn-app";
inline constexpr std::string_view kPagesOrigin = "quarn-app://localhost";
inline constexpr std::string_view kPagesStartPath = "/index.html";
inline constexpr std::string_view kMediaScheme = "quarn";

// The content-security policy sent with every document. There is no script-src:
// scripts fall back to 'self', so no inline script runs. The pages reach the native
// side through the web view's message channel and the bridge's web-process extension,
// which no fetch directive governs; connect-src names the scheme "ipc" (served by
// nothing) and blob: alone, never 'self' (the pages reach nothing over the network).
// `video_origin`, when not empty, is the loopback video server's
// "http://127.0.0.1:<port>", named in media-src alone.
std::string content_security_policy(std::string_view video_origin);

// The configuration handed to the window when the application is built.
struct AppConfig {
  std::span<const AssetEntry> assets;
  std::string start_uri;  // kPagesOrigin + kPagesStartPath
};

// Builds the configuration over `assets`; answers false with `error` set when the
// table cannot serve the start page (missing or damaged "/index.html").
bool build_app_config(std::span<const AssetEntry> assets, AppConfig& config, std::string& error);

}  // namespace quarn
