#pragma once
// Whether the calling thread has a GL context current. Without one GL calls do nothing and
// leave their outputs unset, so the helpers check first and return null or 0.

bool glContextIsCurrent();
