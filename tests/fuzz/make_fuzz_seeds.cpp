// Writes the seed corpus of every fuzz target, OUT_DIR/<target>/<seed>, with the project's
// own writers: sound inputs of each format, so that the short fuzz runs start from real
// structure instead of spending their time discovering it.
//
//   make_fuzz_seeds OUT_DIR

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "faceswap/AnimatedImage.h"
#include "faceswap/FaceOutline.h"
#include "faceswap/MyMutableData.h"
#include "faceswap/PointFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/media/MovieWriter.h"
#include "tests/faceswap/SyntheticFace.h"
#include "tests/fuzz/PatchReaderSeeds.h"
#include "tests/support/GIFEncoding.h"
#include "tests/support/ModelWriters.h"
#include "tests/support/SyntheticModelWriter.h"

namespace fs = std::filesystem;

namespace {

// Cleared by a seed, model or movie that cannot be written, and never set again. Work goes on
// after a failure, so the other seeds are still written, and main turns the flag into its exit
// status.
bool ok = true;

void seed(const fs::path& dir, const std::string& target, const std::string& name,
          const std::string& bytes) {
  const fs::path folder = dir / target;
  std::error_code error;
  // The error code keeps this call from throwing. A folder that already exists is no error, and
  // one that could not be made shows up as a failed write on the next line.
  fs::create_directories(folder, error);
  if (!writeFileAtomically((folder / name).string(), bytes.data(), bytes.size())) ok = false;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Coordinates are written one higher than mm holds them, because .pts text counts pixels from 1: a
// point at (0, 0) becomes "1 1". Header and loop both follow np, so lowering np gives a shorter
// but still consistent file.
std::string ptsText(const mm& points) {
  std::ostringstream out;
  out << "version: 1\nn_points: " << points.np << "\n{\n";
  for (int i = 0; i < points.np; ++i) out << points.x[i] + 1 << ' ' << points.y[i] + 1 << '\n';
  out << "}\n";
  return out.str();
}

std::string pointRecord(const mm& points) {
  const auto bytes = pointFileBytes(points);
  return {bytes.begin(), bytes.end()};
}

// Every fourth byte is alpha and stays 255; the others step by 37 and wrap at 256. The first pixel
// is 0, 37, 74, 255 and the second 148, 185, 222, 255.
UIImagePtr picture(int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 37);
  return UIImage::imageWithRGBA(rgba.data(), width, height);
}

// The face transfer target's input: the 27-point outlines of base and face (x block then y
// block, each as floats), then the two alignment indices.
std::string transferInput(const mm& baseFace, const mm& faceFace, bool brows) {
  // Two outlines of 2 x 27 four-byte floats take 432 bytes, and the two indices bring the seed to
  // 434, exactly the least the target accepts. The target takes the indices % 30, so 0 and 16
  // arrive unchanged.
  mm outlines[2]{};
  buildFaceOutline(baseFace, outlines[0], brows);
  buildFaceOutline(faceFace, outlines[1], brows);
  std::string bytes;
  for (const mm& o : outlines) {
    bytes.append(reinterpret_cast<const char*>(o.x), 27 * sizeof(float));
    bytes.append(reinterpret_cast<const char*>(o.y), 27 * sizeof(float));
  }
  bytes.push_back(0);
  bytes.push_back(16);
  return bytes;
}

std::string fileContents(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  readFileContents(path, bytes, 64 << 20);
  return text(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  const mm face = syntheticFace(120, 130, 60, 70);
  // Only the count changes, so ptsText lists the first three points of the full face.
  // landmark_file_fuzz aborts on an accepted set without 68 points, so this well-formed file has
  // to end in a refusal there.
  mm fewPoints = face;
  fewPoints.np = 3;

  for (const char* target : {"point_files_fuzz", "landmark_file_fuzz"}) {
    seed(out, target, "face.pt", pointRecord(face));
    seed(out, target, "face.pts", ptsText(face));
    seed(out, target, "three.pts", ptsText(fewPoints));
  }

  // Sized for the target's 40 x 36 base and 33 x 41 face.
  seed(out, "face_transfer_fuzz", "faces",
       transferInput(syntheticFace(20, 17, 12, 13), syntheticFace(16, 20, 10, 13), false));
  seed(out, "face_transfer_fuzz", "faces_with_brows",
       transferInput(syntheticFace(20, 17, 12, 13), syntheticFace(16, 20, 10, 13), true));
  seed(out, "face_transfer_fuzz", "small_face",
       transferInput(syntheticFace(20, 18, 6, 6), syntheticFace(16, 20, 12, 14), false));

  // At 12 x 9 the picture is far below the 256 x 256 pixels above which image_decode_fuzz skips
  // straightening and re-encoding.
  const UIImagePtr small = picture(12, 9);
  seed(out, "image_decode_fuzz", "small.png", text(UIImagePNGRepresentation(small)));
  const std::string jpeg = text(UIImageJPEGRepresentation(small, 0.8));
  seed(out, "image_decode_fuzz", "small.jpg", jpeg);
  // The same JPEG stored sideways: an APP1 segment with EXIF orientation 6.
  const char exif[] = {'\xFF', '\xE1', 0, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                       0x2A,   0,      8, 0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                       1,      0,      0, 0,    6,   0,   0,   0,   0,    0,    0,   0};
  // The segment goes right after the JPEG's two-byte start marker, hence the split at 2. Its
  // length field, 0x22 or 34, counts its own two bytes but not the FF E1 before them, which gives
  // the 36 bytes of the array. A longer or shorter array needs a new length there.
  seed(out, "image_decode_fuzz", "turned.jpg",
       jpeg.substr(0, 2) + std::string(exif, sizeof exif) + jpeg.substr(2));
  // The photo library reads the same files' headers and decodes them scaled.
  seed(out, "photo_file_fuzz", "small.jpg", jpeg);
  seed(out, "photo_file_fuzz", "turned.jpg",
       jpeg.substr(0, 2) + std::string(exif, sizeof exif) + jpeg.substr(2));
  seed(out, "photo_file_fuzz", "small.png", text(UIImagePNGRepresentation(small)));

  {
    const std::string path = temporaryDirectory() + "seed_defaults";
    NSUserDefaults defaults(path);
    // The target reads "face2ind" and "s" back, so these two names must match its own.
    defaults.setInteger(3, "face2ind");
    defaults.setString("a text", "s");
    defaults.setDouble(0.5, "d");
    defaults.setBool(true, "b");
    defaults.synchronize();
    seed(out, "user_defaults_fuzz", "defaults", fileContents(path));
  }

  {
    // The first byte picks the reader: 0 text matrices, 1 binary matrices, 2 a PDM.
    const cv::Mat matrix = (cv::Mat_<double>(2, 3) << 1, -2.5, 3, 4e-3, 5, 6);
    std::ostringstream textual, binary, pdm;
    // This streams the byte 0, not the digit "0"; the target takes it % 3 to choose the reader.
    textual << '\0';
    ModelWriters::WriteComment(textual, "a matrix");
    ModelWriters::WriteMatrixText(textual, matrix);
    ModelWriters::WriteMatrixText(textual, cv::Mat_<int>(1, 2, 7));
    binary << '\1';
    ModelWriters::WriteMatrixBinary(binary, matrix);
    ModelWriters::WriteMatrixBinary(binary, cv::Mat_<float>(2, 2, 0.25f));
    pdm << '\2';
    ModelWriters::WritePDM(pdm, ModelWriters::SyntheticFacePDM(2));
    seed(out, "matrix_readers_fuzz", "text", textual.str());
    seed(out, "matrix_readers_fuzz", "binary", binary.str());
    seed(out, "matrix_readers_fuzz", "pdm", pdm.str());
  }

  {
    // The first byte picks the file: even a main model file, odd a clnf file.
    const fs::path model = fs::path(temporaryDirectory()) / "seed_model";
    std::error_code error;
    fs::create_directories(model, error);
    if (ModelWriters::WriteSyntheticModel(model.string(), ModelWriters::MakeSyntheticModel())
            .empty())
      ok = false;
    // std::string(1, '\0') holds one zero byte. The literal "\0" would convert to an empty string,
    // and the file's own first byte would then be taken as the selector.
    seed(out, "model_files_fuzz", "main",
         std::string(1, '\0') +
             fileContents((model / ModelWriters::SyntheticModelFiles::main).string()));
    seed(out, "model_files_fuzz", "clnf",
         std::string(1, '\1') +
             fileContents((model / ModelWriters::SyntheticModelFiles::clnf).string()));
  }

  {
    // Whole files for each reader (byte 0..4), and one edit of each: (offset, offset, value).
    const std::vector<std::string> files = PatchReaderSeeds::ValidFiles();
    for (std::size_t reader = 0; reader < files.size(); ++reader) {
      seed(out, "patch_readers_fuzz", "file" + std::to_string(reader),
           std::string(1, static_cast<char>(reader)) + files[reader]);
      // The top bit switches the target to editing a valid file. It takes the whole byte % 5, so
      // edit0, which is 128, changes file 3 and edit2, which is 130, changes file 0. The triple
      // puts the character "1" at offset 0x10 + 0x00 * 256 = 16, modulo the file's size. The
      // explicit length 3 keeps the zero byte from ending the string.
      seed(out, "patch_readers_fuzz", "edit" + std::to_string(reader),
           std::string(1, static_cast<char>(0x80 | reader)) + std::string("\x10\x00\x31", 3));
    }
  }

  {
    // Containers of small PNG and JPEG frames, one timed, one without a duration.
    const UIImagePtr other = picture(5, 4);
    const std::vector<std::uint8_t> png = UIImagePNGRepresentation(small);
    seed(out, "jif_container_fuzz", "png_frames",
         text(createJIFData({png, UIImagePNGRepresentation(other)}, 0.5f)));
    seed(out, "jif_container_fuzz", "jpeg_frames",
         text(createJIFData(
             {UIImageJPEGRepresentation(other, 0.5), UIImageJPEGRepresentation(small, 0.5),
              UIImageJPEGRepresentation(other, 0.9)},
             0)));
    seed(out, "jif_container_fuzz", "one_frame", text(createJIFData({png}, 2)));
  }

  {
    using gif_fixtures::solidFrame;
    gif_fixtures::Frame holey = solidFrame(1, 1, 3, 2, 1, 1);
    // In a frame 3 wide, index 2 is the end of the first row. Being transparent, it lets the
    // canvas show through; disposal 2 then clears the frame's area before the next one is drawn.
    holey.indices[2] = 3;
    holey.transparent = 3;
    holey.disposal = 2;
    gif_fixtures::Frame restoring = solidFrame(0, 2, 4, 1, 2, 0);
    // Disposal 3 puts back what the canvas held before this frame. That shows only when another
    // frame follows, so this one must not be last in the list.
    restoring.disposal = 3;
    seed(out, "animated_gif_fuzz", "disposal",
         text(gif_fixtures::encode(
             6, 4,
             {solidFrame(0, 0, 6, 4, 0, 10), holey, restoring, solidFrame(2, 0, 2, 2, 3, -1)})));
    seed(out, "animated_gif_fuzz", "one_frame",
         text(gif_fixtures::encode(3, 3, {solidFrame(0, 0, 3, 3, 1, 5)})));
    // A header without a screen size: the first frame's size stands for it.
    seed(out, "animated_gif_fuzz", "no_screen",
         text(gif_fixtures::encode(0, 0,
                                   {solidFrame(0, 0, 4, 3, 1, 5), solidFrame(0, 0, 2, 2, 2, 7)})));
  }

  {
    // One operation byte count, five-byte operations, then the buffer: strings, counts, raw
    // bytes (what the target's operations read).
    MyMutableData content;
    content.writeString("abc");
    content.writeString(std::nullopt);
    // Read as a string length, 100 reaches past the 20 bytes that follow, so the count cannot be
    // satisfied.
    const std::int32_t lying = 100;
    content.appendBytes(&lying, 4);
    content.appendBytes("twenty bytes follow.", 20);
    std::string program;
    // Must equal the number of rows in ops. The count and 6 x 5 operation bytes make 31, and the
    // buffer starts right after them.
    program.push_back(6);
    const unsigned char ops[6][5] = {{2, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {2, 0, 0, 0, 0},
                                     {3, 8, 0, 0, 0}, {1, 4, 0, 0, 0}, {0x80, 0, 0, 0, 0}};
    for (const auto& op : ops) program.append(reinterpret_cast<const char*>(op), 5);
    seed(out, "byte_buffer_fuzz", "strings", program + text(content.ar()));
    seed(out, "byte_buffer_fuzz", "writes",
         std::string("\x02\x04\x10\x00\x00\x00\x05\x07\x00\x00\x00", 11) + "hello");
  }

  // Small movies from the platform's writer: MP4 with sound, QuickTime with the index first.
  for (const char* name : {"small.mp4", "small.mov"}) {
    const fs::path path = fs::temp_directory_path() / (std::string("fuzz_seed_") + name);
    MovieWriterSettings settings;
    settings.fileType =
        std::string(name).ends_with(".mov") ? AVFileTypeQuickTimeMovie : AVFileTypeMPEG4;
    settings.shouldOptimizeForNetworkUse = settings.fileType == AVFileTypeQuickTimeMovie;
    settings.width = 64;
    settings.height = 48;
    settings.hasAudio = true;
    settings.channels = 1;
    settings.sampleRate = 8000;
    std::string why;
    auto writer = MovieWriter::create(path.string(), settings, why);
    auto frame =
        CVPixelBuffer::create(64, 48, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &why);
    // Either pointer may be null after a failure. The later steps run only while written is true,
    // so none of them touches a null writer or frame.
    bool written = writer && frame;
    for (int i = 0; written && i < 6; ++i) {
      // Plane 0 holds the brightness. It climbs from 16 to 166 over the six frames, inside the 16
      // to 235 of video range.
      std::memset(frame->baseAddressOfPlane(0), 16 + 30 * i, frame->bytesPerRowOfPlane(0) * 48);
      written = writer->appendVideoFrame(frame, CMTimeMake(i, 30));
    }
    // 1600 samples at 8000 a second last 0.2 s, the same as six frames at 30 a second.
    const std::vector<std::int16_t> sound(1600, 1000);
    if (written) written = writer->appendAudioSamples(sound.data(), sound.size(), kCMTimeZero);
    std::vector<std::uint8_t> bytes;
    // The file is read only after finish succeeds, since the movie is not complete before that.
    if (written && writer->finish(why) && readFileContents(path.string(), bytes, 1 << 20)) {
      seed(out, "movie_reader_fuzz", name, text(bytes));
    } else {
      ok = false;
    }
    fs::remove(path);
  }

  if (!ok) std::fprintf(stderr, "make_fuzz_seeds: some seeds could not be written\n");
  return ok ? 0 : 1;
}
