// The splash hand-over, platform-neutral through Shell: the setup hook
// on_setup starts the 20-second fallback thread; close_splashscreen closes the splash,
// shows and focuses "main". Every window error is dropped.
#pragma once

#include <chrono>

namespace quorvel {

class App;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSplashWindow = "splashscreen";
inline constexpr std::chrono::seconds kSplashFallback{20};

/// The setup hook: starts the detached fallback thread (after `delay`, on the main
/// thread: if "main" is not visible, show it, then close "splashscreen").
void on_setup(App& app, std::chrono::milliseconds delay = kSplashFallback);
/// The fallback's check and actions (main thread).
void splash_fallback_step(App& app);
/// The body of the host command close_splashscreen (main thread).
void close_splashscreen(App& app);

}  // namespace quorvel
