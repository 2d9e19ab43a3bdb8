/*
 * Exercises reading, writing and resizing of animations kept in GIFs or in a JIF container, and
 * the operations on animated images. The container tests build their bytes field by field, so that
 * a header can contradict its frames, and send them through dataWithThumb, imageWithThumb and
 * resizeData. The GIF tests encode flat-coloured frames and check the timing, size and pixels that
 * come back. Many frames carry their index as a fill byte or red level, so one that is lost,
 * shifted or out of order shows up. The tests share helpers but no state.
 */
#include "faceswap/AnimatedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/GIFEncoding.h"

namespace {

using gif_fixtures::solidFrame;

// Appends the value in the host's byte order. The hand-written header in the first test spells 16
// as 16, 0, 0, 0, which matches on a little-endian host.
void put32(ByteData& data, std::int32_t value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  data.insert(data.end(), p, p + 4);
}

// Frame i of sizes[i] bytes, each byte i.
ByteData numberedFrames(const std::vector<std::int32_t>& sizes) {
  // A negative size would turn into a huge unsigned count here, so the test with a negative size
  // passes its frame bytes separately. The fill byte is the index modulo 256.
  ByteData bytes;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    bytes.insert(bytes.end(), static_cast<std::size_t>(sizes[i]), static_cast<std::uint8_t>(i));
  return bytes;
}

// A container written field by field, so that a test can make any field lie.
ByteData container(std::int32_t total, std::int32_t count, float duration,
                   const std::vector<std::int32_t>& sizes, const ByteData& frames,
                   char fourth = '1') {
  // Four magic bytes, then the total at offset 4, the count at 8, the duration at 12 and the table
  // of sizes at 16, with the frames' bytes straight after it. Nothing is checked against anything
  // else here.
  ByteData data{'J', 'I', 'F', static_cast<std::uint8_t>(fourth)};
  put32(data, total);
  put32(data, count);
  std::int32_t bits = 0;
  // Copies the float's bits; a cast would convert the value and store 0 for 0.5.
  std::memcpy(&bits, &duration, 4);
  put32(data, bits);
  for (std::int32_t size : sizes) put32(data, size);
  data.insert(data.end(), frames.begin(), frames.end());
  return data;
}

// A sound container of frames with these sizes.
ByteData soundContainer(const std::vector<std::int32_t>& sizes, float duration = 1) {
  // The total counts the header too: sizes {100, 200} give 16 + 8 + 300 = 324.
  std::int32_t total = 16 + 4 * static_cast<std::int32_t>(sizes.size());
  for (std::int32_t size : sizes) total += size;
  return container(total, static_cast<std::int32_t>(sizes.size()), duration, sizes,
                   numberedFrames(sizes));
}

UIImagePtr solidImage(int width, int height, std::uint8_t red, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Colour is stored already multiplied by alpha: red 255 at alpha 0 becomes 0, and at alpha 255
    // red is unchanged.
    rgba[i] = static_cast<std::uint8_t>(red * alpha / 255);
    rgba[i + 3] = alpha;
  }
  return UIImage::imageWithRGBA(rgba.data(), width, height);
}

// PNG is lossless, so tests can compare the red level exactly after a round trip.
ByteData pngFrame(std::uint8_t red) { return UIImagePNGRepresentation(solidImage(3, 2, red)); }

// A container of PNG frames whose red levels are 10, 20, 30...
ByteData pngContainer(int count, float duration, const ByteData& broken = {}) {
  std::vector<ByteData> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back(pngFrame(static_cast<std::uint8_t>(10 * (i + 1))));
  // The broken frame goes last and is counted in the header, so the container itself stays sound
  // and only the decoding of that frame fails.
  if (!broken.empty()) frames.push_back(broken);
  std::vector<std::int32_t> sizes;
  ByteData bytes;
  for (const ByteData& frame : frames) {
    sizes.push_back(static_cast<std::int32_t>(frame.size()));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return container(static_cast<std::int32_t>(16 + 4 * sizes.size() + bytes.size()),
                   static_cast<std::int32_t>(sizes.size()), duration, sizes, bytes);
}

int redOf(const UIImagePtr& image, int x = 0, int y = 0) {
  return image->CGImage()->row(static_cast<std::size_t>(y))[4 * x];
}

TEST(JIFContainer, EveryFieldIsCheckedBeforeItIsTrusted) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  ByteData otherMagic = soundContainer({100, 200});
  otherMagic[3] = 'Z';
  // Three bytes a frame and a header that agrees, so only the count can make 56 frames refused
  // where 55 are read.
  std::vector<std::int32_t> sizes55(55, 3), sizes56(56, 3);
  struct Case {
    const char* name;
    ByteData data;
    int middleFrameByte;  // the byte the middle frame is filled with; -1 when refused
  };
  // The good container totals 324 bytes, which is why 323 and 325 must both fail. In the negative
  // case -2 + 4 equals the 2 bytes present, so the totals agree and only a look at each size can
  // refuse it.
  const Case cases[] = {
      {"two frames", soundContainer({100, 200}), 1},
      {"total one short", container(323, 2, 1, {100, 200}, numberedFrames({100, 200})), -1},
      {"total one long", container(325, 2, 1, {100, 200}, numberedFrames({100, 200})), -1},
      {"any fourth magic byte", otherMagic, 1},
      {"55 frames", soundContainer(sizes55), 27},
      {"56 frames", soundContainer(sizes56), -1},
      {"negative count", container(16, -1, 1, {}, {}), -1},
      {"no frames", container(16, 0, 1, {}, {}), -1},
      {"negative size", container(16 + 8 + 2, 2, 1, {-2, 4}, numberedFrames({2})), -1},
      // 32-bit sums of these sizes wrap around to the 2 bytes that follow them.
      {"wrapping sizes", container(16 + 12 + 2, 3, 1, {big, big, 4}, numberedFrames({2})), -1},
      {"header only", ByteData{'J', 'I', 'F', '1', 16, 0, 0, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    // The middle frame has index count / 2: 1 of 2, 27 of 55.
    const ByteData middle = dataWithThumb(c.data);
    if (c.middleFrameByte < 0) {
      EXPECT_TRUE(middle.empty()) << c.name;
      EXPECT_FALSE(imageWithThumb(c.data, 1)) << c.name;
      EXPECT_TRUE(resizeData(c.data, 16, nullptr, 1).empty()) << c.name;
    } else {
      ASSERT_FALSE(middle.empty()) << c.name;
      EXPECT_EQ(middle.front(), c.middleFrameByte) << c.name;
      EXPECT_EQ(middle.back(), c.middleFrameByte) << c.name;
    }
  }

  // Data that is no container passes through dataWithThumb; too little data is nothing.
  const ByteData plain(12, 7);
  EXPECT_EQ(dataWithThumb(plain), plain);
  EXPECT_TRUE(dataWithThumb(ByteData(9, 7)).empty());
  EXPECT_FALSE(imageWithThumb(ByteData{'J', 'I', 'F', '1', 1, 2, 3, 4, 5}, 1));
}

TEST(JIFContainer, FramesAndDurationOfAReadContainer) {
  struct Case {
    float duration;
    int frames;
    double played;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.1 and 2.5 are kept as stored. For 0.05, zero, a negative number or NaN the duration is an
  // eighth of a second a frame: 8 / 8 = 1.0 and 2 / 8 = 0.25.
  const Case cases[] = {
      {0, 8, 1.0}, {0.05f, 8, 1.0}, {0.1f, 8, 0.1f}, {2.5f, 3, 2.5}, {nan, 8, 1.0}, {-3, 2, 0.25},
  };
  for (const Case& c : cases) {
    const UIImagePtr image = imageWithThumb(pngContainer(c.frames, c.duration), 1);
    ASSERT_TRUE(image) << c.duration;
    ASSERT_EQ(image->images().size(), static_cast<std::size_t>(c.frames)) << c.duration;
    EXPECT_FLOAT_EQ(static_cast<float>(image->duration()), static_cast<float>(c.played))
        << c.duration;
    for (int i = 0; i < c.frames; ++i) EXPECT_EQ(redOf(image->images()[i]), 10 * (i + 1));
  }

  // A frame that does not decode is skipped; the duration still counts it.
  const UIImagePtr skipped = imageWithThumb(pngContainer(3, 0, ByteData(40, 0xAB)), 1);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->images().size(), 3u);
  // Four frames in the header, three of them decoded: 4 / 8 = 0.5, not 3 / 8.
  EXPECT_FLOAT_EQ(static_cast<float>(skipped->duration()), 0.5f);
}

TEST(JIFContainer, WriterKeepsFramesUpToTheFirstEmptyOneAndAtMostAHundred) {
  const ByteData written = createJIFData({ByteData(10, 1), ByteData{}, ByteData(20, 2)}, 0.5f);
  // The frame of 20 bytes is dropped along with the empty one before it, so the total is 16 + 4 +
  // 10 = 30.
  EXPECT_EQ(written, container(30, 1, 0.5f, {10}, ByteData(10, 1)));

  EXPECT_TRUE(createJIFData({}, 1).empty());
  EXPECT_TRUE(createJIFData({ByteData{}, ByteData(5, 1)}, 1).empty());

  const std::vector<ByteData> many(130, ByteData(3, 9));
  const ByteData hundred = createJIFData(many, 2);
  std::int32_t total = 0, count = 0;
  // Stops the test before the two copies below read bytes 4 to 11 of something shorter.
  ASSERT_GE(hundred.size(), 12u);
  std::memcpy(&total, hundred.data() + 4, 4);
  std::memcpy(&count, hundred.data() + 8, 4);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(total, 16 + 100 * 4 + 100 * 3);
  EXPECT_EQ(hundred.size(), static_cast<std::size_t>(total));

  // What the writer writes, the reader reads.
  std::vector<ByteData> frames{pngFrame(50), pngFrame(100), pngFrame(150)};
  const UIImagePtr back = imageWithThumb(createJIFData(frames, 0.6f), 1);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->images().size(), 3u);
  EXPECT_EQ(redOf(back->images()[2]), 150);
  EXPECT_FLOAT_EQ(static_cast<float>(back->duration()), 0.6f);
}

TEST(AnimatedGIF, FrameDelaysBelowAHundredthAreATenth) {
  struct Case {
    int centiseconds;  // -1: no graphic control block
    float seconds;
  };
  // A delay of 1 hundredth is replaced as well as 0 or none; 2 is the shortest here that is kept.
  const Case cases[] = {{1, 0.1f}, {0, 0.1f}, {-1, 0.1f}, {2, 0.02f}, {5, 0.05f}, {250, 2.5f}};
  std::vector<gif_fixtures::Frame> frames;
  for (const Case& c : cases) frames.push_back(solidFrame(0, 0, 2, 2, 0, c.centiseconds));
  const CGImageSourceRef source = CGImageSourceCreateWithData(gif_fixtures::encode(2, 2, frames));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FLOAT_EQ(qv_frameDurationAtIndex(i, source), cases[i].seconds) << i;
  EXPECT_FLOAT_EQ(qv_frameDurationAtIndex(99, source), 0.1f);
}

TEST(AnimatedGIF, DecodedFramesAtTheScreenScale) {
  // Frame 1 covers only the right half: the left keeps frame 0's red.
  const ByteData data = gif_fixtures::encode(
      4, 2,
      {solidFrame(0, 0, 4, 2, 0, 30), solidFrame(2, 0, 2, 2, 2, 20), solidFrame(0, 0, 4, 2, 3, 1)});
  for (CGFloat scale : {1.0, 2.0}) {
    const UIImagePtr image = imageWithThumb(data, scale);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->images().size(), 3u);
    // 0.3 + 0.2 + 0.1: the last frame's one hundredth counts as a tenth.
    EXPECT_FLOAT_EQ(static_cast<float>(image->duration()), 0.6f);
    EXPECT_EQ(image->size().width, 4 / scale);
    const UIImagePtr second = image->images()[1];
    // Pixel 0 lies outside frame 1's own rectangle, so its red comes from frame 0; a decoder that
    // returned bare frames would fail here.
    EXPECT_EQ(redOf(second, 0, 0), 255);
    EXPECT_EQ(redOf(second, 3, 1), 0);
    EXPECT_EQ(second->CGImage()->row(1)[4 * 3 + 2], 255);  // blue on the right
  }

  // Without delays every frame gets a tenth of a second.
  const UIImagePtr untimed = qv_animatedGIFWithData(
      gif_fixtures::encode(2, 2, {solidFrame(0, 0, 2, 2, 0, 0), solidFrame(0, 0, 2, 2, 1, 0)}), 1);
  ASSERT_TRUE(untimed);
  EXPECT_FLOAT_EQ(static_cast<float>(untimed->duration()), 0.2f);

  // One frame is a still picture; no data is nothing.
  const UIImagePtr still =
      qv_animatedGIFWithData(gif_fixtures::encode(2, 2, {solidFrame(0, 0, 2, 2, 1)}), 2);
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->images().empty());
  EXPECT_FALSE(qv_animatedGIFWithData({}, 1));
}

TEST(AnimatedGIF, LargeAnimationsAreScaledUnderTheMemoryCap) {
  // 1000 x 1000 x 20 frames: an estimated 76.29 MiB, so each side shrinks by 50 / 76.29.
  // Small frames on the large screen keep the fixture cheap to write.
  std::vector<gif_fixtures::Frame> frames;
  for (int i = 0; i < 20; ++i)
    frames.push_back(solidFrame(i, i, 8, 8, static_cast<std::uint8_t>(i % 3), 5));
  const UIImagePtr large = qv_animatedGIFWithData(gif_fixtures::encode(1000, 1000, frames), 2);
  ASSERT_TRUE(large);
  ASSERT_EQ(large->images().size(), 20u);
  for (const UIImagePtr& frame : large->images()) {
    // 1000 x 1000 x 4 bytes x 20 frames is 80,000,000 bytes, or 76.29 MiB. The factor 50 / 76.29
    // is about 0.6554, and 655.4 is cut down to 655.
    EXPECT_EQ(frame->CGImage()->width(), 655u);
    EXPECT_EQ(frame->CGImage()->height(), 655u);
  }
  EXPECT_FLOAT_EQ(static_cast<float>(large->duration()), 1.0f);

  // Under the cap frames keep their size; a very thin long animation keeps a pixel a side.
  const UIImagePtr small =
      qv_animatedGIFWithData(gif_fixtures::encode(300, 200, {frames[0], frames[1]}), 1);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->images()[0]->CGImage()->width(), 300u);
  // 1 x 32767 x 410 frames: an estimated 51.25 MiB (factor 0.976), so the width would shrink below
  // a pixel.
  const std::vector<gif_fixtures::Frame> thin(410, solidFrame(0, 0, 1, 1, 0, 5));
  const UIImagePtr sliver = qv_animatedGIFWithData(gif_fixtures::encode(1, 32767, thin), 1);
  ASSERT_TRUE(sliver);
  ASSERT_EQ(sliver->images().size(), 410u);
  // 1 x 0.976 would be cut to 0, so the width is held at 1, while 32767 x 0.97564 = 31968.8 is cut
  // to 31968.
  EXPECT_EQ(sliver->images()[0]->CGImage()->width(), 1u);
  EXPECT_EQ(sliver->images()[0]->CGImage()->height(), 31968u);
}

TEST(AnimatedGIF, ResizedToAContainerOfAtMostTwentyFrames) {
  std::vector<gif_fixtures::Frame> frames;
  float firstTwenty = 0;
  for (int i = 0; i < 30; ++i) {
    frames.push_back(solidFrame(0, 0, 40, 30, static_cast<std::uint8_t>(i % 4), 2 + i));
    // Delays start at 2 hundredths, so none is replaced by a tenth. The first twenty add up to
    // 2.30 s; all thirty would give 4.95 s.
    if (i < 20) firstTwenty += static_cast<float>(2 + i) / 100;
  }
  const ByteData gif = gif_fixtures::encode(40, 30, frames);
  CGSize source{};
  const ByteData resized = resizeGIF(gif, 20, &source, 2);
  EXPECT_EQ(source.width, 20);  // points at scale 2
  EXPECT_EQ(source.height, 15);
  const UIImagePtr back = imageWithThumb(resized, 1);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->images().size(), 20u);
  EXPECT_NEAR(back->duration(), firstTwenty, 1e-5);
  EXPECT_EQ(back->images()[0]->CGImage()->width(), 20u);
  // Equal bytes show that resizeData recognises a GIF and gives what resizeGIF gives, and that the
  // size pointer may be null.
  EXPECT_EQ(resizeData(gif, 20, nullptr, 2), resized);
}

TEST(ResizeData, EachKindKeepsItsFormatAtALimitedSize) {
  const UIImagePtr wide = solidImage(100, 40, 200);
  const ByteData png = UIImagePNGRepresentation(wide);
  const ByteData jpeg = UIImageJPEGRepresentation(wide, 0.9);
  struct Case {
    const char* name;
    ByteData data;
    std::uint8_t firstByte;
    std::size_t width;
  };
  // The first byte tells the format: 0x89 opens a PNG and 0xFF a JPEG. The width comes out at 60
  // for a limit of 30, twice the limit, unlike the container frames below.
  const Case cases[] = {
      {"png", png, 0x89, 60},
      {"jpeg", jpeg, 0xFF, 60},
  };
  for (const Case& c : cases) {
    CGSize size{};
    const ByteData out = resizeData(c.data, 30, &size, 1);
    ASSERT_FALSE(out.empty()) << c.name;
    EXPECT_EQ(out[0], c.firstByte) << c.name;
    EXPECT_EQ(size.width, 100) << c.name;
    const UIImagePtr decoded = UIImage::imageWithData(out);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->CGImage()->width(), c.width) << c.name;
  }

  // Container frames become JPEG at the limit itself.
  CGSize frameSize{};
  const ByteData frames = resizeData(pngContainer(4, 0), 2, &frameSize, 1);
  EXPECT_EQ(frameSize.width, 3);
  const UIImagePtr back = imageWithThumb(frames, 1);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->images().size(), 4u);
  EXPECT_EQ(back->images()[0]->CGImage()->width(), 2u);
  // A stored duration of 0 becomes 4 frames / 8 = 0.5 s.
  EXPECT_FLOAT_EQ(static_cast<float>(back->duration()), 0.5f);

  // Short data leaves the size alone; undecodable data is nothing.
  CGSize untouched{7, 7};
  EXPECT_TRUE(resizeData(ByteData(9, 1), 30, &untouched, 1).empty());
  EXPECT_EQ(untouched.width, 7);
  EXPECT_TRUE(resizeData(ByteData(40, 1), 30, &untouched, 1).empty());
  // Data that is long enough but cannot be decoded does set the size, to zero, whereas the short
  // data above left it untouched.
  EXPECT_EQ(untouched.width, 0);
}

TEST(AnimatedImageOperations, FrameForTime) {
  std::vector<UIImagePtr> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(solidImage(1, 1, static_cast<std::uint8_t>(i)));
  const UIImagePtr animation = UIImage::animatedImageWithImages(frames, 2);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float t;
    int frame;
  };
  // Ten frames over 2 s last 0.2 s each, and time wraps both ways: 2.3 becomes 0.3, frame 1; -0.1
  // becomes 1.9, frame 9; -2 is a whole turn back to 0. NaN and the infinities give frame 0. For
  // 1e30, -1 accepts any of the ten.
  const Case cases[] = {{1.1f, 5},
                        {2.3f, 1},
                        {0, 0},
                        {1.99f, 9},
                        {-0.1f, 9},
                        {-2.1f, 9},
                        {-2, 0},
                        {1e30f, -1},
                        {inf, 0},
                        {-inf, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    const UIImagePtr frame = imageForTime(animation, c.t);
    ASSERT_TRUE(frame) << c.t;
    if (c.frame >= 0) {
      // Compares pointers: the result must be the very frame object, not a copy.
      EXPECT_EQ(frame, frames[static_cast<std::size_t>(c.frame)]) << c.t;
    } else {
      EXPECT_NE(std::find(frames.begin(), frames.end(), frame), frames.end()) << c.t;
    }
  }
  // Stills, single frames and near-zero durations are the receiver.
  const UIImagePtr one = UIImage::animatedImageWithImages({frames[3]}, 1);
  const UIImagePtr instant = UIImage::animatedImageWithImages(frames, 0.005);
  for (const UIImagePtr& image : {frames[4], one, instant})
    EXPECT_EQ(imageForTime(image, 0.7f), image);
  EXPECT_FALSE(imageForTime(nullptr, 1));
}

TEST(AnimatedImageOperations, ResizingScalingAndOrientation) {
  const UIImagePtr animation =
      UIImage::animatedImageWithImages({solidImage(8, 4, 100), solidImage(8, 4, 200)}, 1.5);
  struct Case {
    std::int32_t w, h;
    std::size_t pixelsW, pixelsH;
  };
  // A width of 0 and a height of -5 are both raised to one pixel.
  for (const Case& c : {Case{4, 2, 4, 2}, Case{0, -5, 1, 1}}) {
    const UIImagePtr resized = resizeDynImage(animation, c.w, c.h);
    ASSERT_TRUE(resized);
    ASSERT_EQ(resized->images().size(), 2u);
    EXPECT_FLOAT_EQ(static_cast<float>(resized->duration()), 1.5f);
    EXPECT_EQ(resized->images()[1]->CGImage()->width(), c.pixelsW);
    EXPECT_EQ(resized->images()[1]->CGImage()->height(), c.pixelsH);
  }
  const UIImagePtr stillResized = resizeDynImage(solidImage(8, 4, 1), 3, 3);
  ASSERT_TRUE(stillResized);
  EXPECT_TRUE(stillResized->images().empty());
  EXPECT_EQ(stillResized->CGImage()->width(), 3u);

  // The animation comes back as the same object, while the still below is redrawn upright: 8 x 4
  // stored pixels turned by a quarter give a width of 4.
  EXPECT_EQ(fixDynOri(animation), animation);
  const UIImagePtr sideways =
      UIImage::imageWithCGImage(solidImage(8, 4, 1)->CGImage(), 1, UIImageOrientationRight);
  const UIImagePtr upright = fixDynOri(sideways);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->imageOrientation(), UIImageOrientationUp);
  EXPECT_EQ(upright->CGImage()->width(), 4u);
}

TEST(AnimatedImageOperations, ScaledAndCroppedFramesDoNotShowTheOneBefore) {
  // Frame 0 opaque red, frame 1 fully transparent: frame 1 must come out transparent.
  const UIImagePtr animation =
      UIImage::animatedImageWithImages({solidImage(4, 2, 255), solidImage(4, 2, 255, 0)}, 1);
  const UIImagePtr filled =
      qv_animatedImageByScalingAndCroppingToSize(animation, CGSizeMake(2, 2), 2);
  ASSERT_TRUE(filled);
  ASSERT_EQ(filled->images().size(), 2u);
  EXPECT_EQ(filled->images()[0]->CGImage()->width(), 4u);  // 2 points at scale 2
  EXPECT_EQ(redOf(filled->images()[0], 1, 1), 255);
  // Pixel (1, 1) of frame 1. If both frames were drawn on one canvas without clearing it, drawing
  // a transparent picture would leave frame 0's red there with alpha 255.
  const std::uint8_t* p = filled->images()[1]->CGImage()->row(1) + 4;
  EXPECT_EQ(p[3], 0);
  EXPECT_FLOAT_EQ(static_cast<float>(filled->duration()), 1);

  // A size the animation already has, and an empty size, both return the receiver itself.
  EXPECT_EQ(qv_animatedImageByScalingAndCroppingToSize(animation, CGSizeMake(4, 2), 1), animation);
  EXPECT_EQ(qv_animatedImageByScalingAndCroppingToSize(animation, CGSizeMake(0, 0), 1), animation);
}

}  // namespace
