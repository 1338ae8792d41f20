#pragma once

// Small real pictures for the news posts of test and demo backends, made here instead of being
// fetched or checked in: a landscape drawn from a seed (sky, sun, two ridges of hills), written
// as PNG (through zlib) or as baseline JPEG (an encoder of our own with the standard tables).

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::world {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes per pixel
};

// A landscape of that size; the seed picks its colours and the shape of its hills.
Picture draw_landscape(int width, int height, std::uint32_t seed);

// The picture as a PNG file (8-bit RGB, not interlaced).
std::string encode_png(const Picture& picture);
// The picture as a baseline JFIF file (4:4:4, Huffman tables of the standard) at a quality
// from 1 to 90 (higher values are taken as 90).
std::string encode_jpeg(const Picture& picture, int quality = 90);

}  // namespace quarn::world
