#pragma once
// The effects engine's subcommands of the video tool: a key-framed crop exported as MP4, and
// one cropped frame as the editor shows it.

#include <string>

// `video crop FILE KEYS -o OUT.mp4`: 0 when written, 1 when the file cannot be read or the
// export fails, 2 for keys that are not a usable key list.
int videoCropCommand(const std::string& file, const std::string& keys, const std::string& output);
// `video grab FILE KEYS SECONDS -o OUT.png`.
int videoGrabCommand(const std::string& file, const std::string& keys, const std::string& seconds,
                     const std::string& output);
