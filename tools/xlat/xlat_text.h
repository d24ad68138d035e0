// Text helpers of the translating tool's stages.
#pragma once

#include <string>

// printf into a string.
std::string xl_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An address as the report and the messages write it: "$8000".
std::string xl_hex4(unsigned v);
