#pragma once

namespace vintrel {

// The application's title: the task-bar name and the caption of every message and error box.
// It never carries the version; the window's own caption does.
inline constexpr char kAppTitle[] = "Vintrel";

}  // namespace vintrel
