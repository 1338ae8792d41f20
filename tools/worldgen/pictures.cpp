/*
 * Draws a seeded landscape into an RGB byte buffer and encodes such a buffer as PNG or as baseline
 * JPEG. draw_landscape takes the seed modulo four to pick one of four sky palettes. It also starts
 * a small generator from the seed to place the sun and shift the hills, so one seed always gives
 * one picture. encode_png filters each row with Sub, compresses the rows with zlib and wraps the
 * result in chunks that each carry a length and a CRC. encode_jpeg writes the JFIF headers and the
 * standard tables, then converts, transforms, quantizes and Huffman-codes each 8x8 block through a
 * BitWriter, carrying a DC predictor per component.
 */
#include "pictures.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace quarn::world {

namespace {

// Channels are doubles on the 0..255 scale; they are rounded and clamped only when written into
// the picture.
struct Colour {
    double r, g, b;
};

// Blends linearly from a (t = 0) to b (t = 1). t is clamped first, so callers can pass unbounded
// ramps: v * 1.4 at v = 0.5 gives 0.7, and from v ≈ 0.714 downwards the result stays at b.
Colour mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A small deterministic generator for the picture's choices.
double next_unit(std::uint32_t& state) {
    // Advances a 32-bit linear congruential state, which wraps modulo 2^32 as unsigned arithmetic
    // does. The top 24 bits divided by 2^24 give a value in [0, 1).
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
}

}  // namespace

Picture draw_landscape(int width, int height, std::uint32_t seed) {
    // Holds three bytes per pixel, row-major, zero-initialised before the loop writes every pixel.
    Picture p{width, height,
              std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // The generator's start state comes from the seed, so the same seed always draws the same sun
    // and ridges.
    std::uint32_t state = seed * 2654435761u + 12345u;
    constexpr std::array<Colour, 4> kSkies = {
        {{32, 58, 96}, {92, 48, 84}, {24, 84, 104}, {120, 72, 40}}};
    constexpr std::array<Colour, 4> kHorizons = {
        {{232, 164, 96}, {250, 196, 140}, {170, 220, 210}, {250, 220, 150}}};
    // For example, seed 5 gives pick 1, the second sky and the second horizon.
    const std::size_t pick = seed % kSkies.size();
    const Colour sky = kSkies[pick];
    const Colour horizon = kHorizons[pick];
    const Colour far_hills = mix(sky, {40, 40, 60}, 0.5);
    const Colour near_hills = {18, 30, 34};
    // Four draws in a fixed order: the sun's x in [0.2, 0.8) of the width, its y in [0.25, 0.45)
    // of the height, and two ridge phases in [0, 6.28). Reordering the draws would change every
    // seeded picture.
    const double sun_x = 0.2 + 0.6 * next_unit(state);
    const double sun_y = 0.25 + 0.2 * next_unit(state);
    const double phase1 = 6.28 * next_unit(state);
    const double phase2 = 6.28 * next_unit(state);
    const double w = width;
    const double h = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / w;
            const double v = y / h;
            // The sky blends towards the horizon colour going down, reaching it at v = 1/1.4 ≈
            // 0.71 and staying there below.
            Colour c = mix(sky, horizon, v * 1.4);
            // dx is scaled by the aspect ratio w/h, so distances are in units of the height and
            // the sun stays round in a wide picture.
            const double dx = (u - sun_x) * w / h;
            const double sun = std::hypot(dx, v - sun_y);
            // Within radius 0.07 the pixel is the solid sun colour. Between 0.07 and 0.09 it fades
            // to the sky; at 0.08, t = 0.5 gives an even mix. Beyond 0.09 a glow adds up to 25% of
            // a warm colour, falling to nothing at distance 0.35.
            if (sun < 0.09) {
                c = mix({255, 240, 200}, c, (sun - 0.07) / 0.02);
            } else {
                c = mix(c, {255, 230, 180}, 0.25 * std::max(0.0, 1 - sun / 0.35));
            }
            // Two ridge heights, as fractions of the height, each a sum of two sines with the
            // seeded phases: the far ridge lies within 0.55 ± 0.12 and the near ridge within 0.72
            // ± 0.09.
            const double ridge1 =
                0.55 + 0.08 * std::sin(u * 7 + phase1) + 0.04 * std::sin(u * 17 + phase2);
            const double ridge2 =
                0.72 + 0.06 * std::sin(u * 5 + phase2) + 0.03 * std::sin(u * 23 + phase1);
            // Below the far ridge the pixel reaches the far-hill colour within 0.15 of the height.
            // At the ridge line t = 0.15, giving 85% hill, which leaves a faint haze just under
            // the ridge.
            if (v > ridge1) c = mix(far_hills, c, 0.15 - (v - ridge1));
            // Below the near ridge the colour comes from the two hill colours alone: 30% far hills
            // at the ridge line, becoming pure near hills 0.15 of the height further down.
            if (v > ridge2) c = mix(near_hills, far_hills, 0.3 - (v - ridge2) * 2);
            // The offset is computed in size_t, so width * height * 3 cannot overflow int for
            // large pictures.
            std::uint8_t* px = &p.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            px[0] = static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0, 255.0)));
            px[1] = static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0, 255.0)));
            px[2] = static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0, 255.0)));
        }
    }
    return p;
}

// ---- PNG

namespace {

// Writes v big-endian, most significant byte first, as PNG needs for lengths, sizes and CRCs.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// A chunk is its data length, then its type and data, then a CRC-32 of the type and data only.
// start marks where the type begins, so the CRC leaves the length out.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string encode_png(const Picture& picture) {
    // Every PNG begins with this fixed signature.
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    // IHDR holds the width and height as 32-bit big-endian values, followed by five one-byte
    // fields.
    put32(header, static_cast<std::uint32_t>(picture.width));
    put32(header, static_cast<std::uint32_t>(picture.height));
    header += std::string("\x08\x02\x00\x00\x00",
                          5);  // 8 bits, RGB, deflate, no filter set, progressive off
    put_chunk(out, "IHDR", header);

    // Every row with the "Sub" filter, which suits smooth pictures.
    const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
    // Each row in the zlib stream is one filter-type byte followed by the row's filtered bytes, so
    // raw grows to (width * 3 + 1) * height bytes.
    std::string raw;
    raw.reserve((row + 1) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        // Filter type 1 is Sub.
        raw += '\x01';
        const std::uint8_t* line = &picture.rgb[row * y];
        for (std::size_t i = 0; i < row; ++i) {
            // Sub stores each byte minus the same channel of the pixel on its left, three bytes
            // back; the first pixel is stored minus zero. The subtraction wraps modulo 256, so 10
            // after 250 is stored as 16.
            const std::uint8_t left = i >= 3 ? line[i - 3] : 0;
            raw += static_cast<char>(static_cast<std::uint8_t>(line[i] - left));
        }
    }
    // compressBound gives the largest output compress2 can produce for this input. compress2 then
    // sets size to the real length, and the string is shrunk to that length.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    // Level 9 is zlib's strongest compression. Any result other than Z_OK throws, and no PNG is
    // returned.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK) {
        throw std::runtime_error("zlib cannot compress the picture");
    }
    packed.resize(size);
    put_chunk(out, "IDAT", packed);
    // IEND has no data but still carries a zero length and a CRC.
    put_chunk(out, "IEND", "");
    return out;
}

// ---- JPEG

namespace {

// Maps each zigzag position to a row-major index in the 8x8 block, so reading
// coefficients[kZigzag[k]] for k = 0..63 walks the block diagonal by diagonal from the top-left
// corner.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The example quantization tables of the JPEG standard, row by row.
constexpr std::array<int, 64> kLumaQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChromaQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The example Huffman tables of the JPEG standard: the number of codes of each length from 1
// to 16, then the symbols in code order.
struct HuffmanSpec {
    // counts[i] is the number of codes of length i + 1, so the counts must add up to
    // symbols.size().
    std::array<std::uint8_t, 16> counts;
    std::vector<std::uint8_t> symbols;
};

const HuffmanSpec kLumaDc = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec kChromaDc = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec kLumaAc = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffmanSpec kChromaAc = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// The code and its length for each symbol, assigned in the canonical order.
struct HuffmanCodes {
    // Both arrays are indexed by symbol; a symbol missing from the table keeps length 0.
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};

// Assigns canonical codes: codes of one length are consecutive in symbol order, and moving to the
// next length doubles the next code. For kLumaDc, symbol 0 gets the 2-bit code 00, symbols 1 to 5
// get 010 to 110, and symbol 6 gets 1110.
HuffmanCodes codes_of(const HuffmanSpec& spec) {
    HuffmanCodes out;
    std::uint16_t code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < spec.counts[len - 1]; ++i, ++k) {
            out.code[spec.symbols[k]] = code++;
            out.length[spec.symbols[k]] = static_cast<std::uint8_t>(len);
        }
        code = static_cast<std::uint16_t>(code << 1);
    }
    return out;
}

// Packs codes most significant bit first into bytes and appends each full byte to the string it
// was given, which must outlive the writer.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    // Writes the low count bits of bits, highest first. A count of 0 writes nothing, as happens
    // for a zero DC difference.
    void put(std::uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((bits >> i) & 1));
            if (++used_ == 8) emit();
        }
    }
    // Pads the last byte with one bits, as the standard asks.
    void flush() {
        while (used_ != 0) put(1, 1);
    }

private:
    void emit() {
        out_ += static_cast<char>(acc_);
        if (acc_ == 0xff) out_ += '\0';  // a 0xff in the data is followed by a stuffed zero
        acc_ = 0;
        used_ = 0;
    }
    std::string& out_;
    std::uint8_t acc_ = 0;
    int used_ = 0;
};

// The number of bits of the magnitude, and the bits that stand for the value.
int category(int value) {
    // Counts the bits of the magnitude: 5 (binary 101) and -5 both give 3, and 0 gives 0.
    int n = 0;
    for (int a = std::abs(value); a != 0; a >>= 1) ++n;
    return n;
}
std::uint32_t value_bits(int value, int size) {
    // Negative values are sent as value + 2^size - 1, their ones' complement in size bits: -5 with
    // size 3 becomes 2 (010), while 5 stays 101.
    return static_cast<std::uint32_t>(value >= 0 ? value : value + (1 << size) - 1);
}

std::array<int, 64> scaled_table(const std::array<int, 64>& base, int quality) {
    // Above 90 a quantizer of 1 can meet a coefficient that the standard tables have no code for.
    quality = std::clamp(quality, 1, 90);
    // Below quality 50 the tables scale by 5000/q percent, otherwise by 200 - 2q. Quality 90 gives
    // 20%, so luma's 16 becomes (16 * 20 + 50) / 100 = 3, while quality 10 gives 500%, so 16
    // becomes 80. Entries stay within 1..255 to fit one-byte table fields.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> out{};
    for (int i = 0; i < 64; ++i) out[i] = std::clamp((base[i] * scale + 50) / 100, 1, 255);
    return out;
}

void put16(std::string& out, int v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

// Writes a Huffman table segment: the marker, a length that counts itself, a byte with the class
// (0 for DC, 1 for AC) in the high nibble and the id in the low nibble, then the 16 counts and the
// symbols.
void put_huffman_table(std::string& out, int table_class, int id, const HuffmanSpec& spec) {
    out += "\xff\xc4";
    put16(out, 2 + 1 + 16 + static_cast<int>(spec.symbols.size()));
    out += static_cast<char>((table_class << 4) | id);
    for (std::uint8_t c : spec.counts) out += static_cast<char>(c);
    for (std::uint8_t s : spec.symbols) out += static_cast<char>(s);
}

// One 8x8 block: the forward DCT, quantization, and its Huffman-coded coefficients.
void encode_block(const std::array<double, 64>& samples, const std::array<int, 64>& quant,
                  const HuffmanCodes& dc, const HuffmanCodes& ac, int& previous_dc,
                  BitWriter& bits) {
    // Built once on the first call: kCos[x * 8 + u] is cos((2x + 1)uπ/16), shared by the row and
    // column passes.
    static const auto kCos = [] {
        std::array<double, 64> c{};
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                c[x * 8 + u] = std::cos((2 * x + 1) * u * std::numbers::pi / 16);
            }
        }
        return c;
    }();
    std::array<int, 64> coefficients{};
    // Computes a direct 2D DCT, where each coefficient sums all 64 samples. u pairs with columns
    // (x) and v with rows (y), and each result is stored at v * 8 + u so that the zigzag order
    // reads it correctly; swapping them would transpose the block.
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    sum += samples[y * 8 + x] * kCos[x * 8 + u] * kCos[y * 8 + v];
                }
            }
            // The factors 1/√2 at frequency 0 and 1/4 overall give the orthonormal 8x8 DCT.
            // Dividing by the quantizer and rounding gives the integer that is coded.
            const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
            const double cv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
            const int index = v * 8 + u;
            coefficients[index] =
                static_cast<int>(std::lround(0.25 * cu * cv * sum / quant[index]));
        }
    }
    // DC is coded as the difference from the previous block of the same component. Updating
    // previous_dc here carries the value through the caller to that component's next block.
    const int diff = coefficients[0] - previous_dc;
    previous_dc = coefficients[0];
    const int dc_size = category(diff);
    // The DC category's code comes first, then that many extra bits; a difference of 0 is category
    // 0 with no extra bits.
    bits.put(dc.code[dc_size], dc.length[dc_size]);
    bits.put(value_bits(diff, dc_size), dc_size);
    int run = 0;
    // AC coefficients are coded in zigzag order as symbols with the zero run in the high nibble
    // and the category in the low nibble. For example, two zeros followed by 3 give symbol 0x22.
    for (int k = 1; k < 64; ++k) {
        const int value = coefficients[kZigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        // A run above 15 does not fit the nibble, so each 16 zeros are sent as symbol 0xf0 first:
        // a run of 20 sends one 0xf0 and then run 4.
        for (; run >= 16; run -= 16) bits.put(ac.code[0xf0], ac.length[0xf0]);
        const int size = category(value);
        const int symbol = (run << 4) | size;
        bits.put(ac.code[symbol], ac.length[symbol]);
        bits.put(value_bits(value, size), size);
        run = 0;
    }
    // Trailing zeros are not sent; symbol 0x00 ends the block instead. When the last coefficient
    // is nonzero, nothing is added.
    if (run > 0) bits.put(ac.code[0x00], ac.length[0x00]);
}

}  // namespace

std::string encode_jpeg(const Picture& picture, int quality) {
    // scaled_table clamps quality, so 100 is encoded as 90.
    const std::array<int, 64> luma = scaled_table(kLumaQuant, quality);
    const std::array<int, 64> chroma = scaled_table(kChromaQuant, quality);
    std::string out = "\xff\xd8";
    out += "\xff\xe0";  // JFIF 1.01, no density
    put16(out, 16);
    out += std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
    for (int id = 0; id < 2; ++id) {
        const std::array<int, 64>& table = id == 0 ? luma : chroma;
        out += "\xff\xdb";
        put16(out, 2 + 1 + 64);
        out += static_cast<char>(id);
        // The tables are written in zigzag order, as JPEG stores them, while encode_block indexes
        // them row-major.
        for (int k = 0; k < 64; ++k) out += static_cast<char>(table[kZigzag[k]]);
    }
    out += "\xff\xc0";  // baseline, three components, none subsampled
    put16(out, 8 + 3 * 3);
    out += '\x08';
    // Height comes before width, each as 16 bits, which limits both to 65535.
    put16(out, picture.height);
    put16(out, picture.width);
    out += '\x03';
    out += std::string("\x01\x11\x00\x02\x11\x01\x03\x11\x01", 9);
    put_huffman_table(out, 0, 0, kLumaDc);
    put_huffman_table(out, 1, 0, kLumaAc);
    put_huffman_table(out, 0, 1, kChromaDc);
    put_huffman_table(out, 1, 1, kChromaAc);
    out += "\xff\xda";
    put16(out, 6 + 2 * 3);
    out += std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 10);

    // The encoder's codes come from the same specs written into the header, so the encoder and the
    // decoder agree.
    const HuffmanCodes luma_dc = codes_of(kLumaDc);
    const HuffmanCodes luma_ac = codes_of(kLumaAc);
    const HuffmanCodes chroma_dc = codes_of(kChromaDc);
    const HuffmanCodes chroma_ac = codes_of(kChromaAc);
    BitWriter bits(out);
    // One DC predictor per component, each starting at 0 at the start of the scan.
    int previous[3] = {0, 0, 0};
    // Blocks run left to right, then top to bottom, with Y, Cb and Cr interleaved per block
    // because nothing is subsampled.
    for (int by = 0; by < picture.height; by += 8) {
        for (int bx = 0; bx < picture.width; bx += 8) {
            std::array<std::array<double, 64>, 3> blocks{};
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // Blocks past the edge repeat the last row and column.
                    const int px = std::min(bx + x, picture.width - 1);
                    const int py = std::min(by + y, picture.height - 1);
                    const std::uint8_t* p =
                        &picture.rgb[(static_cast<std::size_t>(py) * picture.width + px) * 3];
                    const double r = p[0], g = p[1], b = p[2];
                    // Luma is level-shifted by 128, so white gives 127. Cb and Cr already centre
                    // on 0, within about ±127.5; white gives 0 for both.
                    blocks[0][y * 8 + x] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
                    blocks[1][y * 8 + x] = -0.168736 * r - 0.331264 * g + 0.5 * b;
                    blocks[2][y * 8 + x] = 0.5 * r - 0.418688 * g - 0.081312 * b;
                }
            }
            encode_block(blocks[0], luma, luma_dc, luma_ac, previous[0], bits);
            encode_block(blocks[1], chroma, chroma_dc, chroma_ac, previous[1], bits);
            encode_block(blocks[2], chroma, chroma_dc, chroma_ac, previous[2], bits);
        }
    }
    // Pads the last partial byte before the end-of-image marker.
    bits.flush();
    out += "\xff\xd9";
    return out;
}

}  // namespace quarn::world
