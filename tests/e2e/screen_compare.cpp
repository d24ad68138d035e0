// screen_compare A.png B.png: compares two images pixel by pixel (after
// decoding, so the PNG encoder's choices do not matter). Prints "same" or
// how many pixels differ; exit status 0 only when they are the same.
#include <cstdio>

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: screen_compare A.png B.png\n");
        return 2;
    }
    int wa, ha, wb, hb, n;
    unsigned char *a = stbi_load(argv[1], &wa, &ha, &n, 3);
    unsigned char *b = stbi_load(argv[2], &wb, &hb, &n, 3);
    if (!a || !b) {
        fprintf(stderr, "cannot read %s\n", !a ? argv[1] : argv[2]);
        return 2;
    }
    if (wa != wb || ha != hb) {
        printf("sizes differ: %dx%d and %dx%d\n", wa, ha, wb, hb);
        return 1;
    }
    long differ = 0;
    for (long k = 0; k < (long)wa * ha; k++)
        if (a[3 * k] != b[3 * k] || a[3 * k + 1] != b[3 * k + 1] || a[3 * k + 2] != b[3 * k + 2]) differ++;
    stbi_image_free(a);
    stbi_image_free(b);
    if (differ) {
        printf("%ld of %d pixels differ\n", differ, wa * ha);
        return 1;
    }
    printf("same\n");
    return 0;
}
