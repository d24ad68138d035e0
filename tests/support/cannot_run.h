// A window test that cannot run here (no display, an X tool missing)
// skips on a developer's machine; in CI (CI=true) it fails, so that a CI
// image that lost Xvfb or xdotool cannot pass without running it.
//   if (!display) CANNOT_RUN_HERE("no display: " << SDL_GetError());
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool running_in_ci() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

#define CANNOT_RUN_HERE(why)                                                   \
    do {                                                                       \
        if (running_in_ci()) {                                                 \
            FAIL() << why << " (in CI a window test that cannot run fails)";   \
        } else {                                                               \
            GTEST_SKIP() << why;                                               \
        }                                                                      \
    } while (0)
