#pragma once
// Whole-file writes for what the catalogues persist.

#include <cstdint>
#include <filesystem>
#include <span>

// Writes `bytes` to a fresh temporary file beside `file`, flushes it to disk and renames it
// over `file`: a crash leaves either the old file or the complete new one, never a mix.
bool writeFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
