/*
 * Exercises the thumbnail pipeline from end to end and piece by piece: decoding JPEG, PNG and
 * WebP, turning by EXIF orientation, fitting into a box, reducing, flattening to RGB and encoding
 * as JPEG. Most tests write generated image bytes into a per-test folder, run them through the
 * file-based decoder or thumbnail maker, and check sizes, pixels, error kinds or exact bytes. The
 * filters are compared sample for sample with slow reference versions written out here. The
 * encoder is held to a fixed layout by parsing its segments. Read failures are injected to show
 * how much of a file had been read when an answer was reached.
 */
#include "thumbnail_make.h"

#include <cmath>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "image_decode.h"
#include "image_fixture.h"
#include "jpeg_encode.h"
#include "platform/platform.h"
#include "resample.h"
#include "temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using quarn::testing::exif_orientation_block;
using quarn::testing::jpeg_file;
using quarn::testing::photo;
using quarn::testing::png_file;
using quarn::testing::png_header_only;
using quarn::testing::webp_file;

// Decodes the whole JPEG to learn its size, so a size that matches also shows that the bytes
// decode. A failed decode gives a default ImageSize, and the caller's comparison reports it.
ImageSize jpeg_size(const std::string& jpeg) {
  auto d = decode_image_bytes(ImageFormat::kJpeg, jpeg);
  if (!d) return {};
  return {image_width(d->image), image_height(d->image)};
}

// GoogleTest builds a new fixture for each test, so each test gets its own folder, emptied and
// deleted with it.
class ThumbnailMaking : public ::testing::Test {
 protected:
  // Writing under a name already used replaces the old content; the loops below rely on this when
  // they put every row's image under one name.
  fs::path put(const std::string& name, const std::string& bytes) { return tmp_.put(name, bytes); }
  quarn::testing::TempDir tmp_;
};

// ---- Sizes and filters ---------------------------------------------------------

enum class Filter { kNone, kTriangle, kArea };

// The JPEG the pipeline must give for `from` reduced to `to` by `filter`.
template <class T>
std::string expected_jpeg(const Pixels<T>& from, ImageSize to, Filter filter, Pixels<T>* reduced) {
  *reduced = filter == Filter::kArea ? area_average(from, to.width, to.height)
                                     : triangle_resample(from, to.width, to.height);
  // The reduction works on the source's own channels and depth, and flattening comes after it. The
  // reduced pixels go back through `reduced` unflattened and free of JPEG loss, because the card
  // is made from them and not from the preview's encoded bytes.
  return *encode_jpeg(flatten_to_rgb8(Image(*reduced)), kThumbnailJpegQuality);
}

// The filter depends on how strong the reduction is. In these rows 900 to 480 (1.875) and 2000 to
// 1600 (1.25) use the triangle, while 1200 to 480 (2.5) and 1600 to 480 (3.33) use area averaging.
// An image that already fits its box gets no JPEG for that size: 1600x1600 has no preview and
// 300x200 has neither.
TEST_F(ThumbnailMaking, SizeTableWithTheFilterOfEachRow) {
  // A row with Filter::kNone expects no JPEG for that size, and its empty ImageSize is then not
  // looked at.
  struct Row {
    std::uint32_t w, h;
    ImageSize preview;
    Filter preview_filter;
    ImageSize card;
    Filter card_filter;
  } rows[] = {
      {300, 200, {}, Filter::kNone, {}, Filter::kNone},
      {900, 600, {}, Filter::kNone, {480, 320}, Filter::kTriangle},
      {1200, 900, {}, Filter::kNone, {480, 360}, Filter::kArea},
      {2000, 1500, {1600, 1200}, Filter::kTriangle, {480, 360}, Filter::kArea},
      {4000, 3000, {1600, 1200}, Filter::kArea, {480, 360}, Filter::kArea},
      {1600, 1600, {}, Filter::kNone, {480, 480}, Filter::kArea},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.w << "x" << r.h);
    fs::path file = put("photo.jpg", jpeg_file(photo(r.w, r.h, 3)));
    auto made = make_thumbnails(file);
    ASSERT_TRUE(made);
    // The result has both entries, preview first, even when one or both hold no JPEG. The check is
    // fatal because the entries are indexed below.
    ASSERT_EQ(made->size(), 2u);
    EXPECT_EQ((*made)[0].kind, ThumbnailKind::kPreview);
    EXPECT_EQ((*made)[1].kind, ThumbnailKind::kCard);

    // The expected bytes, made step by step from the same decode.
    auto decoded = decode_image_file(file);
    ASSERT_TRUE(decoded);
    // `current` is the source for the next reduction: first the decoded photo, later the preview's
    // pixels if there is a preview.
    Pixels8 current = std::get<Pixels8>(decoded->image);
    if (r.preview_filter == Filter::kNone) {
      EXPECT_FALSE((*made)[0].jpeg);
    } else {
      ASSERT_TRUE((*made)[0].jpeg);
      EXPECT_EQ(jpeg_size(*(*made)[0].jpeg), r.preview);
      Pixels8 reduced;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole JPEGs into the log.
      EXPECT_TRUE(*(*made)[0].jpeg == expected_jpeg(current, r.preview, r.preview_filter, &reduced));
      // The card is reduced from the preview, not from the photo. For 2000x1500 the expected card
      // averages the 1600x1200 pixels; starting again from the decoded photo would give other
      // bytes.
      current = std::move(reduced);
    }
    if (r.card_filter == Filter::kNone) {
      EXPECT_FALSE((*made)[1].jpeg);
    } else {
      ASSERT_TRUE((*made)[1].jpeg);
      EXPECT_EQ(jpeg_size(*(*made)[1].jpeg), r.card);
      Pixels8 reduced;
      EXPECT_TRUE(*(*made)[1].jpeg == expected_jpeg(current, r.card, r.card_filter, &reduced));
      // The other filter gives other bytes, so the check above tells them apart.
      Filter other = r.card_filter == Filter::kArea ? Filter::kTriangle : Filter::kArea;
      EXPECT_FALSE(*(*made)[1].jpeg == expected_jpeg(current, r.card, other, &reduced));
    }
  }
}

// The longer side becomes the box and the other is scaled by the same ratio, then rounded, with 1
// as the lower bound. For 3000x4000 in 480 that is 3000 * 480 / 4000 = 360; for 4000x1 in 1600 it
// is 0.4, which is kept at 1.
TEST(ThumbnailFit, BoxFittingRoundsHalvesAwayAndKeepsOnePixel) {
  struct Case {
    std::uint32_t w, h, box;
    ImageSize want;
  } cases[] = {
      {4000, 3000, 1600, {1600, 1200}}, {3000, 4000, 480, {360, 480}}, {900, 600, 480, {480, 320}},
      {4000, 1, 1600, {1600, 1}},       {1000, 333, 480, {480, 160}},  // 159.84
      {1000, 1001, 480, {480, 480}},    // 479.52 rounds up
      {3, 2000, 480, {1, 480}},         // 0.72 rounds to 1
      {100000, 1, 480, {480, 1}},       // 0.0048 is kept at 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_into_box(c.w, c.h, c.box), c.want) << c.w << "x" << c.h;
  }
}

// ---- The filters against a plain reference ---------------------------------------

template <class T>
Pixels<T> ramp(std::uint32_t w, std::uint32_t h, int ch, std::uint32_t scale) {
  // Fills the image with a repeatable, uneven pattern that depends only on the sample index. At i
  // = 7 it is (259 + 22) % 256 = 25, or 25 * 257 = 6425 with the 16-bit scale. Uneven data
  // matters: on a flat image a wrong weight or a shifted window would go unnoticed.
  Pixels<T> p(w, h, ch);
  for (std::size_t i = 0; i < p.samples.size(); ++i) {
    p.samples[i] = static_cast<T>(((i * 37 + (i / 3) * 11) % 256) * scale);
  }
  return p;
}

// Samples are interleaved, row after row. With width 7 and 3 channels, x = 2, y = 1, c = 1 is
// index (7 + 2) * 3 + 1 = 28. There is no bounds check, so callers keep x, y and c inside the
// image.
template <class T>
T sample(const Pixels<T>& p, std::uint32_t x, std::uint32_t y, int c) {
  return p.samples[(std::size_t{y} * p.width + x) * p.channels + c];
}

// Area averaging exactly as described: the plain average of the source pixels with
// column index from ceil(x * rx) up to ceil((x + 1) * rx), rows likewise.
template <class T>
Pixels<T> reference_area(const Pixels<T>& s, std::uint32_t w, std::uint32_t h) {
  Pixels<T> out(w, h, s.channels);
  // The ratios are float on purpose: the box edges come from rounding up these products, so
  // another precision could move an edge by one pixel and break the exact comparison.
  const float rx = float(s.width) / float(w), ry = float(s.height) / float(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Each box ends where the next begins, so no column is skipped or used twice. From 7 to 3
      // columns the ratio is 2.333 and the boxes are 0..2, 3..4 and 5..6. The min guards the last
      // edge, where a product rounded slightly above the width would otherwise reach one column
      // too far.
      auto x0 = std::uint32_t(std::ceil(float(x) * rx)), x1 = std::min(s.width, std::uint32_t(std::ceil(float(x + 1) * rx)));
      auto y0 = std::uint32_t(std::ceil(float(y) * ry)), y1 = std::min(s.height, std::uint32_t(std::ceil(float(y + 1) * ry)));
      for (int c = 0; c < s.channels; ++c) {
        double sum = 0;
        for (auto yy = y0; yy < y1; ++yy)
          for (auto xx = x0; xx < x1; ++xx) sum += sample(s, xx, yy, c);
        // The sum is of whole numbers in a double, so it is exact before the division, and adding
        // 0.5 before floor rounds halves up. The divisor is the box's own pixel count, which
        // differs between boxes.
        out.samples[(std::size_t{y} * w + x) * s.channels + c] = T(std::floor(sum / ((x1 - x0) * (y1 - y0)) + 0.5));
      }
    }
  }
  return out;
}

// One axis of the triangle filter, written out for one line of samples.
template <class T>
std::vector<T> reference_triangle_line(const std::vector<float>& in, std::uint32_t m) {
  const auto n = std::uint32_t(in.size());
  // `r` is source samples per output sample and `s` the half-width of the triangle. Keeping `s` at
  // 1 or more leaves the filter wide enough to interpolate between neighbours when the line is not
  // being reduced.
  const float r = float(n) / float(m), s = std::max(r, 1.0f);
  std::vector<T> out(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    // `c` is the middle of output sample i in source coordinates. From 9 to 5, r = 1.8 and sample
    // 0 has c = 0.9, so the window runs from 0 (floor of -0.9, clamped) up to but not including 3.
    const float c = (float(i) + 0.5f) * r;
    const long lo = std::max(0L, long(std::floor(c - s))), hi = std::min(long(n), long(std::ceil(c + s)));
    std::vector<float> w;
    float total = 0;
    for (long j = lo; j < hi; ++j) {
      // Pixel j has its middle at j + 0.5, hence the shift by half. For that sample 0 the weights
      // are 0.778, 0.667 and 0.111. The floor and ceil can also take in a pixel beyond the
      // triangle, which must count 0: for sample 1, c = 2.7 and pixel 0 is 2.2 away, more than
      // 1.8.
      w.push_back(std::max(0.0f, 1.0f - std::fabs((float(j) - (c - 0.5f)) / s)));
      total += w.back();
    }
    float sum = 0;
    // Dividing by the total makes the weights add up to 1, also at the borders where the window is
    // cut off: the three above become 0.5, 0.429 and 0.071. The order of the float operations is
    // part of the expected result, since the outcome is compared exactly.
    for (long j = lo; j < hi; ++j) sum += (w[j - lo] / total) * in[j];
    // Rounds halves away from zero and clamps to the sample type's range before the cast, as a
    // float outside that range has no defined conversion.
    out[i] = T(std::clamp(std::round(sum), 0.0f, float(std::numeric_limits<T>::max())));
  }
  return out;
}

template <class T>
Pixels<T> reference_triangle(const Pixels<T>& s, std::uint32_t w, std::uint32_t h) {
  // Columns are reduced first, into an image of the old width and the new height, and rows second.
  // The values in between are already rounded to T, so swapping the passes or keeping floats
  // between them could change the final samples.
  Pixels<T> tall(s.width, h, s.channels);
  for (std::uint32_t x = 0; x < s.width; ++x) {
    for (int c = 0; c < s.channels; ++c) {
      std::vector<float> column;
      for (std::uint32_t y = 0; y < s.height; ++y) column.push_back(float(sample(s, x, y, c)));
      auto out = reference_triangle_line<T>(column, h);
      for (std::uint32_t y = 0; y < h; ++y) tall.samples[(std::size_t{y} * s.width + x) * s.channels + c] = out[y];
    }
  }
  Pixels<T> out(w, h, s.channels);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (int c = 0; c < s.channels; ++c) {
      std::vector<float> row;
      for (std::uint32_t x = 0; x < s.width; ++x) row.push_back(float(sample(tall, x, y, c)));
      auto line = reference_triangle_line<T>(row, w);
      for (std::uint32_t x = 0; x < w; ++x) out.samples[(std::size_t{y} * w + x) * s.channels + c] = line[x];
    }
  }
  return out;
}

template <class T>
void expect_filters_match_reference(std::uint32_t scale) {
  // The rows cover single-row and single-column images, a side that stays as it is, an unchanged
  // size, uneven ratios on both axes, and one to four channels.
  struct Case {
    std::uint32_t sw, sh, w, h;
    int channels;
  } cases[] = {
      {7, 5, 3, 2, 3}, {9, 1, 5, 1, 1}, {1, 9, 1, 5, 2}, {9, 4, 5, 4, 4},
      {13, 11, 4, 5, 3}, {5, 7, 4, 6, 1}, {6, 6, 6, 6, 3}, {31, 17, 9, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h << " bits "
                                      << sizeof(T) * 8);
    auto src = ramp<T>(c.sw, c.sh, c.channels, scale);
    EXPECT_EQ(triangle_resample(src, c.w, c.h).samples, reference_triangle(src, c.w, c.h).samples);
    // Area averaging needs at least one source pixel per output pixel; an enlargement would leave
    // some boxes of the reference empty and divide by zero. Each row above meets the condition,
    // which protects against rows added later.
    if (c.sw >= c.w && c.sh >= c.h) {
      EXPECT_EQ(area_average(src, c.w, c.h).samples, reference_area(src, c.w, c.h).samples);
    }
  }
}

// Runs the same cases at both depths. The factor 257 stretches 0..255 over the whole 16-bit range,
// as 255 * 257 = 65535, so clamping and rounding near the top are covered too.
TEST(ThumbnailFilters, AgreeWithAPlainReference) {
  expect_filters_match_reference<std::uint8_t>(1);
  expect_filters_match_reference<std::uint16_t>(257);
}

TEST(ThumbnailFilters, AreaAverageRoundsHalvesUpAndCoversEverySourcePixel) {
  // 4 to 2 on one axis: (1 + 2) / 2 = 1.5 gives 2; (0 + 255) / 2 = 127.5 gives 128.
  Pixels8 p(4, 1, 1);
  p.samples = {1, 2, 0, 255};
  EXPECT_EQ(area_average(p, 2, 1).samples, (std::vector<std::uint8_t>{2, 128}));
  // 5 to 2: columns 0..2 and 3..4 (ceil(2.5) = 3).
  Pixels8 q(5, 1, 1);
  // The boxes hold three and two pixels, and each is divided by its own count: 60 / 3 = 20 and 300
  // / 2 = 150.
  q.samples = {10, 20, 30, 100, 200};
  EXPECT_EQ(area_average(q, 2, 1).samples, (std::vector<std::uint8_t>{20, 150}));
}

// ---- Orientation and flattening -----------------------------------------------------

TEST(ThumbnailOrientation, EachExifValueTurnsOrMirrors) {
  // Six distinct values in the rows 1 2 3 and 4 5 6 make each turn and mirror recognisable. Values
  // 5 to 8 swap the sides: 6 turns clockwise, giving the rows 4 1, 5 2 and 6 3. The values 0 and 9
  // lie outside EXIF's 1 to 8 and leave the image as it is.
  Pixels8 src(3, 2, 1);
  src.samples = {1, 2, 3, 4, 5, 6};
  struct Case {
    int orientation;
    std::uint32_t w, h;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
      {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    Pixels8 out = apply_orientation(src, c.orientation);
    EXPECT_EQ(out.width, c.w) << c.orientation;
    EXPECT_EQ(out.height, c.h) << c.orientation;
    EXPECT_EQ(out.samples, c.want) << c.orientation;
  }
}

TEST(ThumbnailFlatten, AlphaOverWhiteGreyToThreeChannelsSixteenBitsRounded) {
  // One transparent, one half-covered and one opaque pixel. The transparent pixel turns white
  // whatever its colour; black at alpha 128 leaves 255 - 128 = 127 of the white; the opaque one
  // keeps its colour.
  Pixels8 rgba(3, 1, 4);
  rgba.samples = {10, 20, 30, 0, 0, 0, 0, 128, 200, 100, 50, 255};
  EXPECT_EQ(flatten_to_rgb8(Image(rgba)).samples,
            (std::vector<std::uint8_t>{255, 255, 255, 127, 127, 127, 200, 100, 50}));
  Pixels8 ga(1, 1, 2);
  ga.samples = {0, 128};
  EXPECT_EQ(flatten_to_rgb8(Image(ga)).samples, (std::vector<std::uint8_t>{127, 127, 127}));
  // Sixteen bits become eight by dividing by 257 and rounding. 128 / 257 is just under one half
  // and gives 0, 129 / 257 is just over and gives 1, and 32896 / 257 is exactly 128.
  Pixels16 grey16(5, 1, 1);
  grey16.samples = {0, 128, 129, 32896, 65535};
  EXPECT_EQ(flatten_to_rgb8(Image(grey16)).samples,
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 128, 128, 128, 255, 255, 255}));
}

// The stored photo is 4000 wide and 3000 high; upright it is 3000x4000, so the long side of both
// results is the height. The file name has no extension, so the content alone identifies it as
// JPEG.
TEST_F(ThumbnailMaking, OrientationSixTurnsBothSizesUpright) {
  fs::path file = put("turned", jpeg_file(photo(4000, 3000, 3), 90, exif_orientation_block(6)));
  auto made = make_thumbnails(file);
  ASSERT_TRUE(made);
  EXPECT_EQ(jpeg_size(*(*made)[0].jpeg), (ImageSize{1200, 1600}));
  EXPECT_EQ(jpeg_size(*(*made)[1].jpeg), (ImageSize{360, 480}));
}

// The decoder only reports the orientation; the pixels are turned elsewhere. The rows differ in
// byte order and in where each format keeps the block, including a WebP whose block begins with
// the "Exif" header used in JPEG. An orientation out of range or a block that cannot be parsed
// counts as 1, and the image still decodes.
TEST_F(ThumbnailMaking, OrientationIsReadFromEachFormatsExif) {
  Pixels8 px = photo(40, 20, 3);
  struct Case {
    const char* name;
    std::string bytes;
    int want;
  } cases[] = {
      {"jpeg little-endian", jpeg_file(px, 90, exif_orientation_block(8)), 8},
      {"jpeg big-endian", jpeg_file(px, 90, exif_orientation_block(3, true)), 3},
      {"png eXIf", png_file(Image(px), exif_orientation_block(6)), 6},
      {"webp EXIF", webp_file(px, 90, exif_orientation_block(5, true)), 5},
      {"webp EXIF with its header", webp_file(px, 90, std::string("Exif\0\0", 6) + exif_orientation_block(7)), 7},
      {"out of range", jpeg_file(px, 90, exif_orientation_block(9)), 1},
      {"no EXIF", jpeg_file(px), 1},
      {"broken EXIF", jpeg_file(px, 90, "MM\0*garbage"), 1},
  };
  for (const Case& c : cases) {
    auto d = decode_image_file(put("o", c.bytes));
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->orientation, c.want) << c.name;
  }
}

// ---- Pixels and formats ----------------------------------------------------------

TEST_F(ThumbnailMaking, TransparentPngBecomesWhiteAndHalfBlackMidGrey) {
  // Left half fully transparent red, right half black at alpha 128.
  Pixels8 px(1000, 500, 4);
  for (std::uint32_t y = 0; y < 500; ++y) {
    for (std::uint32_t x = 0; x < 1000; ++x) {
      std::uint8_t* p = px.samples.data() + (std::size_t{y} * 1000 + x) * 4;
      if (x < 500) { p[0] = 255; p[1] = 0; p[2] = 0; p[3] = 0; }
      else { p[0] = 0; p[1] = 0; p[2] = 0; p[3] = 128; }
    }
  }
  auto made = make_thumbnails(put("alpha", png_file(Image(px))));
  ASSERT_TRUE(made);
  auto card = decode_image_bytes(ImageFormat::kJpeg, *(*made)[1].jpeg);
  ASSERT_TRUE(card);
  const auto& c = std::get<Pixels8>(card->image);
  ASSERT_EQ(c.channels, 3);
  // Returns int so that a failed check prints a number and not a character.
  auto at = [&](std::uint32_t x, std::uint32_t y, int k) { return int(c.samples[(std::size_t{y} * c.width + x) * 3 + k]); };
  // The card is 480x240 and the two halves meet at x = 240. Columns 60 and 420 lie far from that
  // edge, so neither the filter nor the JPEG blocks around it can mix the halves into the values
  // read.
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(at(60, 120, k), 255, 1) << k;  // the JPEG's own rounding only
    EXPECT_NEAR(at(420, 120, k), 127, 1) << k;
  }
}

// A one-channel source still becomes a three-component JPEG. Equal red, green and blue in each
// pixel show that the colour conversion adds no tint. The checks in the loop are fatal, so a
// failure stops at the first bad pixel and does not report thousands.
TEST_F(ThumbnailMaking, GreyJpegGivesThreeEqualChannels) {
  auto made = make_thumbnails(put("grey", jpeg_file(photo(1000, 700, 1))));
  ASSERT_TRUE(made);
  auto card = decode_image_bytes(ImageFormat::kJpeg, *(*made)[1].jpeg);
  ASSERT_TRUE(card);
  const auto& c = std::get<Pixels8>(card->image);
  ASSERT_EQ(c.channels, 3);
  for (std::size_t i = 0; i < c.samples.size(); i += 3) {
    ASSERT_EQ(c.samples[i], c.samples[i + 1]) << i;
    ASSERT_EQ(c.samples[i], c.samples[i + 2]) << i;
  }
}

TEST_F(ThumbnailMaking, DecodersKeepTheFilesPixelFormat) {
  Pixels16 deep(3, 2, 4);
  // The high and low byte differ in each sample (0x1234, 0x1335, 0x1436 and so on), so a decoder
  // that swapped PNG's big-endian bytes, or kept only eight bits, would fail the comparison.
  for (std::size_t i = 0; i < deep.samples.size(); ++i) deep.samples[i] = static_cast<std::uint16_t>(0x1234 + i * 0x0101);
  auto d16 = decode_image_file(put("deep.png", png_file(Image(deep))));
  ASSERT_TRUE(d16);
  ASSERT_TRUE(std::holds_alternative<Pixels16>(d16->image));
  EXPECT_EQ(std::get<Pixels16>(d16->image).samples, deep.samples);

  // Grey with alpha stays at two channels; it is not widened to RGBA while decoding.
  Pixels8 ga(2, 2, 2);
  ga.samples = {1, 2, 3, 4, 5, 6, 7, 8};
  auto dga = decode_image_file(put("ga.png", png_file(Image(ga))));
  ASSERT_TRUE(dga);
  EXPECT_EQ(std::get<Pixels8>(dga->image).samples, ga.samples);

  // For WebP the channel count follows the file: four with alpha, three without.
  auto webp_alpha = decode_image_file(put("a.webp", webp_file(photo(8, 8, 4))));
  ASSERT_TRUE(webp_alpha);
  EXPECT_EQ(std::get<Pixels8>(webp_alpha->image).channels, 4);
  auto webp = decode_image_file(put("b.webp", webp_file(photo(8, 8, 3))));
  ASSERT_TRUE(webp);
  EXPECT_EQ(std::get<Pixels8>(webp->image).channels, 3);
}

// Writes the PNG with libpng directly to get palette indices in the file, and expects the decoder
// to replace them by RGBA pixels.
TEST_F(ThumbnailMaking, PaletteWithTransparencyIsExpanded) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The output string travels as libpng's io pointer, so the callback captures nothing and can be
  // passed as a plain function pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
  png_set_PLTE(png, info, palette, 2);
  // One alpha value for two palette entries. PNG treats entries without a value as opaque, hence
  // the 0 for the first pixel and the 255 for the second below.
  png_byte alpha[1] = {0};
  png_set_tRNS(png, info, alpha, 1, nullptr);
  png_write_info(png, info);
  png_byte row[2] = {0, 1};
  png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);

  auto d = decode_image_file(put("palette", out));
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<Pixels8>(d->image).samples, (std::vector<std::uint8_t>{10, 20, 30, 0, 200, 100, 50, 255}));
}

// ---- Failure categories -------------------------------------------------------------

std::string with_byte(std::string s, std::size_t at, char v) {
  // `s` is a copy, so the caller's good file stays intact for the other cases. `at` must lie
  // inside the string.
  s[at] = v;
  return s;
}

// The offset of the first SOF0 marker's precision byte.
std::size_t sof_offset(const std::string& jpeg) { return jpeg.find("\xFF\xC0") + 4; }

TEST_F(ThumbnailMaking, FailureCategories) {
  const std::string jpeg = jpeg_file(photo(64, 48, 3));
  const std::string png = png_file(Image(photo(64, 48, 3)));
  const std::string webp = webp_file(photo(64, 48, 3));
  std::string huge_jpeg = jpeg;
  const std::size_t sof = sof_offset(jpeg);
  // After the precision byte come the height and then the width, two big-endian bytes each, and
  // 0xEA60 is 60000. Four bytes replace four, so the segment length stays right and only the
  // claimed size changes.
  huge_jpeg.replace(sof + 1, 4, "\xEA\x60\xEA\x60");  // 60000 x 60000
  // Extra bytes before the end marker only make libjpeg warn.
  std::string padded_jpeg = jpeg.substr(0, jpeg.size() - 2) + std::string("\0\0\0", 3) + "\xFF\xD9";

  // The size cases sit close to a limit: 7072 * 7072 = 50,013,184 pixels is too large, while 7071
  // * 7071 = 49,999,041 passes the check and then fails as corrupt, because no pixel data follows.
  // The same 7071 square at 16-bit RGBA is refused although its pixel count passes, so bytes per
  // pixel count too. The cut files lose exactly their ending: 2 bytes for the JPEG end marker, 12
  // for PNG's empty IEND chunk.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ThumbnailError> want;  // none: decodes
  } cases[] = {
      {"gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00", ThumbnailError::kUnsupported},
      {"bmp", "BM\x3e\x00\x00\x00\x00\x00\x00\x00\x3e\x00\x00\x00\x28\x00", ThumbnailError::kUnsupported},
      {"avif", std::string("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1", 24), ThumbnailError::kUnsupported},
      {"tiff", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16), ThumbnailError::kUnsupported},
      {"text", "just some words, not an image", ThumbnailError::kUnsupported},
      {"empty", "", ThumbnailError::kUnsupported},
      {"cmyk jpeg", jpeg_file(photo(16, 16, 4)), ThumbnailError::kUnsupported},
      {"12-bit jpeg", with_byte(jpeg, sof, 12), ThumbnailError::kUnsupported},
      {"png signature and garbage", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage garbage garbage", ThumbnailError::kCorrupt},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), ThumbnailError::kCorrupt},
      {"jpeg without its end marker", jpeg.substr(0, jpeg.size() - 2), ThumbnailError::kCorrupt},
      {"truncated png", png.substr(0, png.size() / 2), ThumbnailError::kCorrupt},
      {"png without IEND", png.substr(0, png.size() - 12), ThumbnailError::kCorrupt},
      {"truncated webp", webp.substr(0, webp.size() / 2), ThumbnailError::kCorrupt},
      {"jpeg claiming 60000 x 60000", huge_jpeg, ThumbnailError::kTooLarge},
      {"png header 7072 x 7072", png_header_only(7072, 7072, 8, 2), ThumbnailError::kTooLarge},
      {"png header 7071 x 7071", png_header_only(7071, 7071, 8, 2), ThumbnailError::kCorrupt},
      {"png header 7071 x 7071 16-bit RGBA", png_header_only(7071, 7071, 16, 6), ThumbnailError::kTooLarge},
      {"png header 50000001 x 1", png_header_only(50000001, 1, 8, 0), ThumbnailError::kTooLarge},
      {"jpeg with extra bytes", padded_jpeg, std::nullopt},
  };
  for (const Case& c : cases) {
    auto made = make_thumbnails(put("item", c.bytes));
    if (c.want) {
      // Fatal, so that error() is not read from a result that succeeded.
      ASSERT_FALSE(made) << c.name;
      // Compares the names and not the enum values, so a failure shows readable text.
      EXPECT_EQ(thumbnail_error_name(made.error()), thumbnail_error_name(*c.want)) << c.name;
    } else {
      EXPECT_TRUE(made) << c.name << " " << (made ? "" : thumbnail_error_name(made.error()));
    }
  }
}

// A known signature settles the matter in both directions: PNG data decodes under a .GIF name, and
// GIF data is refused under a .png name. Only content without a signature falls back to the
// extension, where .JPG counts as JPEG in capitals too.
TEST_F(ThumbnailMaking, ContentDecidesTheFormatAndTheNameOnlyWithoutASignature) {
  const std::string png = png_file(Image(photo(8, 8, 3)));
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ThumbnailError> want;
  } cases[] = {
      {"photo.jpg", png, std::nullopt},                       // the signature wins over the name
      {"picture.GIF", png, std::nullopt},
      {"photo.JPG", "not a jpeg at all", ThumbnailError::kCorrupt},  // no signature: taken as JPEG
      {"photo.png", "GIF89a\1\0\1\0\0\0\0", ThumbnailError::kUnsupported},
      {"photo.txt", "plain", ThumbnailError::kUnsupported},
  };
  for (const Case& c : cases) {
    auto d = decode_image_file(put(c.name, c.bytes));
    EXPECT_EQ(d.has_value(), !c.want) << c.name;
    // The error exists only when decoding failed; a wrong success has already been reported by the
    // line above.
    if (c.want && !d) {
      EXPECT_EQ(d.error(), *c.want) << c.name;
    }
  }
}

TEST_F(ThumbnailMaking, FileThatCannotBeOpenedOrReadIsIo) {
  EXPECT_EQ(make_thumbnails(tmp_.file("missing")).error(), ThumbnailError::kIo);
  fs::path file = put("photo", jpeg_file(photo(64, 48, 3)));
  {
    platform::FaultScope faults;
    // Here the very first read fails, before anything is known about the content, so the answer is
    // an I/O error and not a damaged image.
    faults.fail_code(platform::FsOp::kRead, platform::win::kIoDevice);
    EXPECT_EQ(make_thumbnails(file).error(), ThumbnailError::kIo);
  }
  {
    // The first bytes are in; a later failure is damage.
    platform::FaultScope faults;
    faults.fail_code(platform::FsOp::kRead, platform::win::kIoDevice, 1, 1);
    // This picture is larger than the one above because the file must need a second read for the
    // fault to strike.
    EXPECT_EQ(make_thumbnails(put("big", jpeg_file(photo(400, 300, 3)))).error(), ThumbnailError::kCorrupt);
  }
}

// Images of different sample depth are unequal, even if their values match. The `if constexpr` is
// needed because visit instantiates the lambda for mixed pairs as well, and vectors of different
// element types have no comparison that would compile.
bool same_pixels(const Image& a, const Image& b) {
  return std::visit(
      [](const auto& x, const auto& y) {
        if constexpr (std::is_same_v<decltype(x), decltype(y)>) {
          return x.width == y.width && x.height == y.height && x.channels == y.channels && x.samples == y.samples;
        } else {
          return false;
        }
      },
      a, b);
}

// A JPEG with `count` application segments of 65,533 bytes before its image: a large
// file whose pixels are few.
std::string jpeg_with_padding(const std::string& jpeg, int count) {
  std::string padding;
  // FF EF starts an application segment, and its length FF FF is 65,535, which includes the two
  // length bytes themselves. One segment takes 65,537 bytes in the file, so 16 of them make
  // 1,048,592, just over 1 MiB. They go in behind the two-byte start marker, which must stay
  // first.
  for (int i = 0; i < count; ++i) {
    padding += "\xFF\xEF\xFF\xFF";
    padding += std::string(65533, static_cast<char>('a' + i % 26));
  }
  return jpeg.substr(0, 2) + padding + jpeg.substr(2);
}

// Read from the file as the decoder goes, in 8 KiB steps, every format gives what a
// decode of the whole content in memory gives, pixel for pixel and byte for byte of
// the thumbnails; WebP's pixels also equal libwebp's own one-call decode.
TEST_F(ThumbnailMaking, ReadingFromTheFileGivesWhatTheWholeContentGives) {
  Pixels8 rgba = photo(700, 500, 4, 7);
  // Index 3 and each fourth one after it is alpha. The values run through 0 to 255 again and
  // again, so fully transparent, partly transparent and opaque pixels all occur.
  for (std::size_t i = 3; i < rgba.samples.size(); i += 4) rgba.samples[i] = static_cast<std::uint8_t>(i / 4 % 256);
  Pixels16 deep(300, 200, 3);
  // The cast keeps the low 16 bits of the product, which makes neighbouring samples jump: 0,
  // 31153, 62306 and so on. A sample shifted by one place would therefore show.
  for (std::size_t i = 0; i < deep.samples.size(); ++i) deep.samples[i] = static_cast<std::uint16_t>(i * 2654435761u);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"jpeg", jpeg_file(photo(2000, 1500, 3), 90, exif_orientation_block(6))},
      {"grey jpeg", jpeg_file(photo(900, 600, 1))},
      {"jpeg behind 1 MiB of segments", jpeg_with_padding(jpeg_file(photo(640, 480, 3)), 16)},
      {"png", png_file(Image(photo(1200, 900, 3)), exif_orientation_block(3))},
      {"png 16-bit", png_file(Image(deep))},
      {"png with alpha", png_file(Image(rgba))},
      {"webp", webp_file(photo(2000, 1500, 3), 90, exif_orientation_block(8))},
      {"webp with alpha", webp_file(rgba)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file must span more than two buffers; one that fits into a single read would say nothing
    // about reading in steps.
    ASSERT_GT(c.bytes.size(), 2 * ImageSource::kBufferBytes);
    const fs::path file = put("photo", c.bytes);
    // The first 16 bytes are enough to recognise these formats, the longest signature here being
    // WebP's, which ends at byte 12.
    auto format = recognise_image_format(c.bytes.substr(0, 16), file);
    ASSERT_TRUE(format);
    auto from_file = decode_image_file(file);
    auto whole = decode_image_bytes(*format, c.bytes);
    ASSERT_TRUE(from_file && whole);
    EXPECT_EQ(from_file->orientation, whole->orientation);
    EXPECT_TRUE(same_pixels(from_file->image, whole->image));
    if (*format == ImageFormat::kWebp) {
      // The channel count picks the libwebp call with the same pixel layout, so the two buffers
      // can be compared byte by byte.
      const int channels = std::visit([](const auto& p) { return p.channels; }, from_file->image);
      int width = 0, height = 0;
      auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
      std::uint8_t* pixels = channels == 4 ? WebPDecodeRGBA(data, c.bytes.size(), &width, &height)
                                           : WebPDecodeRGB(data, c.bytes.size(), &width, &height);
      ASSERT_NE(pixels, nullptr);
      const auto& own = std::get<Pixels8>(from_file->image);
      EXPECT_TRUE(std::equal(own.samples.begin(), own.samples.end(), pixels));
      // libwebp allocated this buffer and nothing else owns it, so it has to be released by hand
      // with WebPFree.
      WebPFree(pixels);
    }
    auto made = make_thumbnails(file);
    // The decoded image is moved away here, so the comparisons of its orientation and pixels have
    // to come before this line.
    auto made_whole = make_thumbnails_from(std::move(*whole));
    ASSERT_TRUE(made && made_whole);
    // Compares the optional JPEGs as wholes, so a size that is absent must be absent on both
    // sides: the 640x480 photo has no preview either way.
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ((*made)[k].jpeg, (*made_whole)[k].jpeg) << k;
  }
}

// The pixel checks come before the rest of a file is read: a header claiming too
// much is refused after one buffer, whatever follows it.
TEST_F(ThumbnailMaking, AHeaderThatClaimsTooMuchIsRefusedAfterTheFirstRead) {
  std::string huge_jpeg = jpeg_file(photo(64, 48, 3));
  huge_jpeg.replace(sof_offset(huge_jpeg) + 1, 4, "\xEA\x60\xEA\x60");  // 60000 x 60000
  // Three more buffers of zeros make sure that the first read cannot take in the whole file.
  const std::string tail(3 * ImageSource::kBufferBytes, '\0');
  for (const std::string& head : {huge_jpeg, png_header_only(7072, 7072, 8, 2)}) {
    const fs::path file = put("huge", head + tail);
    platform::FaultScope faults;
    // Any read after the first one would fail, and answer Corrupt.
    faults.fail_code(platform::FsOp::kRead, platform::win::kIoDevice, platform::kAlways, 1);
    auto decoded = decode_image_file(file);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), ThumbnailError::kTooLarge);
  }
}

// Encodes two frames that differ in red, 250 and then 5, so the red value of the result tells
// which frame was decoded.
TEST_F(ThumbnailMaking, AnimatedWebpGivesItsFirstFrame) {
  WebPAnimEncoderOptions options;
  ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
  WebPAnimEncoder* enc = WebPAnimEncoderNew(4, 4, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless coding keeps the colours exact, which the equality checks at the end depend on.
  config.lossless = 1;
  int ts = 0;
  for (std::uint8_t red : {std::uint8_t(250), std::uint8_t(5)}) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = pic.height = 4;
    pic.use_argb = 1;
    // The allocation follows the width, height and use_argb set above, so those have to be
    // assigned first.
    WebPPictureAlloc(&pic);
    // Opaque ARGB with `red` in bits 16 to 23, no green, and 0x20 as blue.
    for (int i = 0; i < 16; ++i) pic.argb[i] = 0xFF000000u | (std::uint32_t(red) << 16) | 0x20;
    WebPAnimEncoderAdd(enc, &pic, ts, &config);
    ts += 100;
    WebPPictureFree(&pic);
  }
  // A null frame marks the end of the animation and gives the last frame its duration. The frames
  // start at 0 and 100, so `ts` is 200 here. It has to come before the assembly.
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData data;
  WebPDataInit(&data);
  ASSERT_TRUE(WebPAnimEncoderAssemble(enc, &data));
  // Copies the bytes out before WebPDataClear frees them.
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);

  auto d = decode_image_file(put("anim", bytes));
  ASSERT_TRUE(d);
  const auto& p = std::get<Pixels8>(d->image);
  ASSERT_EQ(p.channels, 4);
  // Red is expected at index 0 and blue at index 2, so these two checks also fail if the channels
  // come out in BGRA order.
  EXPECT_EQ(p.samples[0], 250);
  EXPECT_EQ(p.samples[2], 0x20);
}

// ---- The encoder's bytes ------------------------------------------------------------

struct Segment {
  // The byte after 0xFF, such as 0xDB for quantisation tables or 0xC4 for Huffman tables.
  std::uint8_t marker;
  std::string body;  // without the length
};

// Walks the segments from behind the two-byte start marker up to and including the start of scan
// (0xDA). It must stop there, as the compressed data that follows is not divided into segments
// with lengths. It also ends at a byte that is not 0xFF or when fewer than four bytes remain.
std::vector<Segment> segments_before_scan(const std::string& jpeg) {
  std::vector<Segment> out;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && std::uint8_t(jpeg[i]) == 0xFF) {
    std::uint8_t m = std::uint8_t(jpeg[i + 1]);
    // The length is big-endian and counts its own two bytes, so the body is len - 2 bytes long and
    // the next marker lies 2 + len further on.
    std::size_t len = (std::uint8_t(jpeg[i + 2]) << 8) | std::uint8_t(jpeg[i + 3]);
    out.push_back({m, jpeg.substr(i + 4, len - 2)});
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

// Lists row-major indices of an 8x8 block in JPEG's zigzag order. `s` is row plus column, so each
// round is one diagonal; even ones run upwards and odd ones downwards. The start is 0, 1, 8, 16,
// 9, 2. The bounds check drops the places of the longer diagonals that fall outside the block.
std::vector<int> zigzag_order() {
  std::vector<int> order;
  for (int s = 0; s < 15; ++s) {
    for (int k = 0; k <= s; ++k) {
      int r = s % 2 == 0 ? s - k : k, c = s - r;
      if (r < 8 && c < 8) order.push_back(r * 8 + c);
    }
  }
  return order;
}

// Pins down the segments written ahead of the scan, byte for byte where it matters, so that a
// change of library settings or defaults shows up as a failure.
TEST(ThumbnailJpegEncoder, WritesTheFixedBaselineLayout) {
  const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int chroma[64];
  std::fill(std::begin(chroma), std::end(chroma), 99);
  const int chroma_top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) chroma[r * 8 + c] = chroma_top[r][c];
  // libjpeg's scaling for quality 80: the percentage is 200 - 2 * 80 = 40, and 50 is added for
  // rounding. An entry of 16 becomes 690 / 100 = 6 and 99 becomes 4010 / 100 = 40. The lower bound
  // of 1 matters because a quantiser of 0 is not valid.
  auto scaled = [](int v) { return std::clamp((v * 40 + 50) / 100, 1, 255); };

  auto jpeg = encode_jpeg(quarn::testing::photo(33, 17, 3), 80);
  ASSERT_TRUE(jpeg);
  ASSERT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
  auto segs = segments_before_scan(*jpeg);
  ASSERT_FALSE(segs.empty());
  EXPECT_EQ(segs.back().marker, 0xDA);

  ASSERT_EQ(segs[0].marker, 0xE0);
  // The explicit length is needed because the body contains zero bytes. After the name come
  // version 1.2, no density unit, a density of 1 by 1 and no embedded thumbnail.
  EXPECT_EQ(segs[0].body, std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00", 14));

  std::map<int, std::vector<int>> dqt;
  std::vector<std::string> dht;
  int sof_count = 0;
  for (const Segment& s : segs) {
    // APP1 usually carries EXIF and APP2 a colour profile; the output has neither.
    EXPECT_NE(s.marker, 0xE1);
    EXPECT_NE(s.marker, 0xE2);
    EXPECT_TRUE(s.marker == 0xE0 || s.marker == 0xDB || s.marker == 0xC0 || s.marker == 0xC4 || s.marker == 0xDA)
        << std::hex << int(s.marker);
    if (s.marker == 0xDB) {
      // One DQT segment may hold several tables, each a byte for precision and number followed by
      // 64 entries. Entries are appended, so a table written twice would hold 128 and fail the
      // comparison below.
      for (std::size_t i = 0; i + 65 <= s.body.size(); i += 65) {
        ASSERT_EQ(std::uint8_t(s.body[i]) >> 4, 0);  // 8-bit entries
        auto& table = dqt[s.body[i] & 0x0F];
        for (int k = 0; k < 64; ++k) table.push_back(std::uint8_t(s.body[i + 1 + k]));
      }
    }
    if (s.marker == 0xC4) dht.push_back(s.body);
    if (s.marker == 0xC0) {
      ++sof_count;
      // Reads as 8-bit precision, height 0x0011 = 17, width 0x0021 = 33 and three components. Each
      // component has sampling 1x1, so colour is kept at full resolution; the first uses table 0
      // and the others table 1.
      EXPECT_EQ(s.body, std::string("\x08\x00\x11\x00\x21\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 15));
    }
  }
  EXPECT_EQ(sof_count, 1);
  std::vector<int> want_luma, want_chroma;
  // The file stores its tables in zigzag order and the constants above are in row order, so they
  // are reordered before comparing. The luma table starts 16, 11, 12, which scales to 6, 4, 5.
  for (int n : zigzag_order()) {
    want_luma.push_back(scaled(kLuma[n]));
    want_chroma.push_back(scaled(chroma[n]));
  }
  ASSERT_EQ(dqt.size(), 2u);
  EXPECT_EQ(dqt[0], want_luma);
  EXPECT_EQ(dqt[1], want_chroma);

  // Builds the body of one Huffman table: a byte for class and number, 16 counts of codes by
  // length, then the values. The counts must add up to the number of values; for the first table 1
  // + 5 + 6 * 1 = 12.
  auto table = [](int cls_id, std::vector<int> bits, std::vector<int> vals) {
    std::string t(1, char(cls_id));
    for (int b : bits) t.push_back(char(b));
    for (int v : vals) t.push_back(char(v));
    return t;
  };
  // Both DC tables use the same twelve values, 0 to 11, and differ only in their code lengths.
  std::vector<int> dc_vals(12);
  for (int i = 0; i < 12; ++i) dc_vals[i] = i;
  const std::vector<int> ac_luma = {
      0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
      0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
      0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
      0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
      0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
      0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
      0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
      0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
      0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
  const std::vector<int> ac_chroma = {
      0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
      0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
      0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
      0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
      0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
      0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
      0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
      0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
      0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
  // The bodies are joined before comparing, so it makes no difference whether the tables sit in
  // one segment or in four, but their order does count.
  std::string all_dht;
  for (const auto& d : dht) all_dht += d;
  EXPECT_EQ(all_dht, table(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, dc_vals) +
                         table(0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, ac_luma) +
                         table(0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, dc_vals) +
                         table(0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, ac_chroma));
}

// The format stores each side in two bytes, so 65536 cannot be written, and a side of 0 gives no
// image.
TEST(ThumbnailJpegEncoder, RefusesSidesOutsideTheFormat) {
  EXPECT_FALSE(encode_jpeg(Pixels8(0, 5, 3), 80));
  EXPECT_FALSE(encode_jpeg(Pixels8(65536, 1, 3), 80));
  EXPECT_TRUE(encode_jpeg(Pixels8(65500, 1, 3), 80));  // the library's own largest side
}

}  // namespace
}  // namespace quarn
