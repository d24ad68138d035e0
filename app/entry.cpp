// SDL's portable program entry hands the command line (UTF-8) to main.
#include <SDL3/SDL_main.h>

#include "app.h"

int main(int argc, char **argv) { return quillmoor_main(argc, argv); }
