#pragma once
// Private to the platform's sources: a drawing step run on a CGContext's cairo state (passed as
// an opaque pointer), with the context's transform, clip and blend mode applied, clipped to
// `userExtent` (user space) and kept in step with the caller's bytes. `alpha` is the context's
// alpha, which the step applies itself.

#include <functional>

#include "platform/graphics/CGContext.h"

namespace platform_detail {

void drawWithCairo(const CGContextRef& context, CGRect userExtent,
                   const std::function<void(void* cairoContext, double alpha)>& draw);

}  // namespace platform_detail
