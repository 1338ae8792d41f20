#include "pictures.h"

#include <gtest/gtest.h>
// clang-format off
#include <cstdio>   // jpeglib.h needs FILE declared first
#include <csetjmp>
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include <cstdlib>
#include <optional>

namespace quarn::world {
namespace {

std::optional<Picture> decode_png(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Picture p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return std::nullopt;
    return p;
}

struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void on_jpeg_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// libjpeg reports errors by a long jump, so nothing with a destructor lives in this frame.
bool decode_jpeg_into(const std::string& bytes, Picture& p) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = on_jpeg_error;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (static_cast<int>(info.output_width) != p.width ||
        static_cast<int>(info.output_height) != p.height || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &p.rgb[static_cast<std::size_t>(info.output_scanline) * p.width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return error.base.num_warnings == 0;
}

std::optional<Picture> decode_jpeg(const std::string& bytes, int width, int height) {
    Picture p{width, height,
              std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    if (!decode_jpeg_into(bytes, p)) return std::nullopt;
    return p;
}

struct Size {
    int width;
    int height;
};
constexpr Size kSizes[] = {{160, 90}, {37, 21}, {8, 8}, {1, 1}};

TEST(Pictures, ALandscapeHasASkyAboveDarkHills) {
    const Picture p = draw_landscape(64, 36, 1);
    ASSERT_EQ(p.rgb.size(), 64u * 36 * 3);
    auto brightness = [&](int x, int y) {
        const std::uint8_t* px = &p.rgb[(static_cast<std::size_t>(y) * 64 + x) * 3];
        return px[0] + px[1] + px[2];
    };
    EXPECT_GT(brightness(32, 22), brightness(32, 35));
    EXPECT_NE(draw_landscape(64, 36, 2).rgb, p.rgb);
    EXPECT_EQ(draw_landscape(64, 36, 1).rgb, p.rgb);
}

TEST(Pictures, APngDecodesToExactlyThePicture) {
    for (const Size s : kSizes) {
        const Picture picture = draw_landscape(s.width, s.height, 5);
        const auto back = decode_png(encode_png(picture));
        ASSERT_TRUE(back) << s.width << "x" << s.height;
        EXPECT_EQ(back->width, s.width);
        EXPECT_EQ(back->height, s.height);
        EXPECT_EQ(back->rgb, picture.rgb);
    }
}

// JPEG loses detail by design, a few levels on average at quality 90 (more in a picture as small
// as one block, where all of the landscape's detail meets); a fault in the transform, the tables
// or the bit stream shows as a picture far from the original (a transposed transform is off by
// about 200 somewhere), or as no picture at all.
TEST(Pictures, AJpegDecodesCloseToThePicture) {
    for (const Size s : kSizes) {
        const Picture picture = draw_landscape(s.width, s.height, 3);
        const auto back = decode_jpeg(encode_jpeg(picture), s.width, s.height);
        ASSERT_TRUE(back) << s.width << "x" << s.height;
        long total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
            const int d = std::abs(int(back->rgb[i]) - int(picture.rgb[i]));
            total += d;
            worst = std::max(worst, d);
        }
        EXPECT_LT(double(total) / double(picture.rgb.size()), 6.0) << s.width << "x" << s.height;
        EXPECT_LT(worst, 64) << s.width << "x" << s.height;
    }
}

TEST(Pictures, AJpegOfTheStrongestPatternDecodesAtEveryQuality) {
    // A checkerboard of black and white pixels gives the largest coefficients there are.
    Picture p{16, 16, std::vector<std::uint8_t>(16 * 16 * 3)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 255 : 0;
            for (int c = 0; c < 3; ++c) p.rgb[(y * 16 + x) * 3 + c] = v;
        }
    }
    for (int quality : {10, 50, 90, 100}) {
        const auto back = decode_jpeg(encode_jpeg(p, quality), 16, 16);
        ASSERT_TRUE(back) << quality;
        if (quality >= 90) {
            EXPECT_LT(std::abs(int(back->rgb[0]) - 0), 40);
            EXPECT_LT(std::abs(int(back->rgb[3]) - 255), 40);
        }
    }
}

}  // namespace
}  // namespace quarn::world
