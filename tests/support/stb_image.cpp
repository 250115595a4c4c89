// stb_image's decoder, for the tests that read back the coverage maps (coverage_map_test.cpp,
// copies_model_test.cpp): compiled once, in a file of its own, which builds beside them.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
