#pragma once
// What every texture of this layer shares: linear filters and clamping to the edge (frames are
// sampled past their edges by crops that reach outside), and the size limits of the platform's
// images.

#include <cstdint>

// On the texture bound to GL_TEXTURE_2D of the active unit.
void setLinearClampSampling();
bool validTextureSize(std::int64_t width, std::int64_t height);
