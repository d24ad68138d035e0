// The one translation unit that holds stb_image's implementation. Only the
// PNG and JPEG decoders are built: they are the only formats the program
// reads (the built-in background and the player's bezel image).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include "stb_image.h"
