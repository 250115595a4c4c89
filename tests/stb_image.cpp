// stb_image's decoder, for the tests that read back the coverage maps (cover_map_test.cpp,
// cover_property_test.cpp): compiled once, in a file of its own, which builds beside them.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
