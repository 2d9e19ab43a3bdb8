/*
 * Runs the text and binary matrix readers and the comment skipper over tables of literal inputs,
 * then sends matrices through the test writers and back. A table row becomes a fresh stream, the
 * reader runs with stdout captured, and the result is compared byte for byte on success, or
 * checked for an emptied matrix, a failed stream and an error line. Valid binary inputs mostly
 * come from the writers, so those rows test writer and reader as a pair, while text inputs and odd
 * binary headers are built by hand. Where a reader leaves its stream is checked too, because model
 * files hold comments, fields and matrices back to back.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "tests/support/ModelWriters.h"

using LandmarkDetector::LoadMatrixBinary;
using LandmarkDetector::LoadMatrixText;
using LandmarkDetector::SkipModelComments;

namespace {

// Used for failure messages and trace labels. Values are printed only for a non-empty
// single-channel matrix, because the loop reads one double per element; other matrices show just
// size and type. The converted copy is newly allocated and continuous, so a single flat index
// walks it row by row.
std::string Describe(const cv::Mat& m) {
  std::ostringstream s;
  s << m.rows << "x" << m.cols << " type " << m.type() << ": ";
  cv::Mat asDouble;
  if (m.channels() == 1 && !m.empty()) {
    m.convertTo(asDouble, CV_64F);
    for (int i = 0; i < static_cast<int>(asDouble.total()); ++i) s << asDouble.at<double>(i) << ' ';
  }
  return s.str();
}

// Compares bit patterns, not values: 0.0 and -0.0 count as different, which lets the tests see a
// lost sign. Shape and type are compared before the empty check, so 0x3 and 0x4 do not match
// although neither holds data.
bool SameMatrix(const cv::Mat& a, const cv::Mat& b) {
  if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) return false;
  if (a.empty()) return true;
  // elemSize covers all channels: two columns of CV_32FC3 give 2 * 12 = 24 bytes. Rows are
  // compared one at a time because a matrix may have padding between them, which must not take
  // part.
  const size_t rowBytes = a.cols * a.elemSize();
  for (int r = 0; r < a.rows; ++r) {
    if (std::memcmp(a.ptr(r), b.ptr(r), rowBytes) != 0) return false;
  }
  return true;
}

// One input for the text reader. The message is looked up as a substring of the output on failing
// rows and is not read on rows that succeed, which leave it "".
struct TextCase {
  const char* name;
  const char* input;
  bool ok;
  cv::Mat expected;     // when ok
  const char* message;  // expected part of the error line when not ok
};

// Stream buffer that cannot seek, like a pipe, so the binary reader has to find out the
// hard way whether the data is there.
class UnseekableBuffer : public std::streambuf {
 public:
  // The get area points into data_, so the string has to be moved into place first and left
  // unchanged afterwards. No seek or refill function is overridden: the base class answers a seek
  // with -1, and reading past the last byte gives end of file.
  explicit UnseekableBuffer(std::string data) : data_(std::move(data)) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 private:
  std::string data_;
};

// Lays out rows, cols and type as three 32-bit integers at byte offsets 0, 4 and 8, in the host's
// byte order. Nothing is validated, so a test can build headers that no real matrix could have.
std::string BinaryHeader(std::int32_t rows, std::int32_t cols, std::int32_t type) {
  std::string bytes(12, '\0');
  const std::int32_t header[3] = {rows, cols, type};
  std::memcpy(bytes.data(), header, sizeof(header));
  return bytes;
}

}  // namespace

TEST(MatrixReaders, TextFormsTypeCodesAndMalformedInput) {
  const cv::Mat doubles23 = (cv::Mat_<double>(2, 3) << 1, 2, 3, 4, 5, 6);
  // Type codes hold the depth in the low three bits and channels minus one above them, so 14 is 6
  // + 8, two-channel double. Masking to 12 bits turns 4102 into 6, which is accepted, and 4097
  // into 1, which is still refused. For sizes, 100000 * 100000 * 8 bytes is 8e10 and over the
  // limit, while 20000 * 10000 * 8 is 1.6e9, under 2^31, so that row can only fail once the data
  // runs out.
  const TextCase cases[] = {
      {"rows on lines", "2 3 6\n1 2 3\n4 5 6\n", true, doubles23, ""},
      {"all on one line", "2 3 6 1 2 3 4 5 6", true, doubles23, ""},
      {"one value per line, tabs", "2\n3\n6\n1\n2\t3\n\n4\n5\n6\n", true, doubles23, ""},
      {"int32", "1 3 4\n0 1 2\n", true, (cv::Mat_<int>(1, 3) << 0, 1, 2), ""},
      {"int32 negative", "1 2 4\n-7 2147483647\n", true, (cv::Mat_<int>(1, 2) << -7, 2147483647),
       ""},
      {"type 0 reads character codes", "1 3 0\n0 1 2\n", true,
       (cv::Mat_<uchar>(1, 3) << 48, 49, 50), ""},
      {"type 0 without separators", "1 3 0\n012", true, (cv::Mat_<uchar>(1, 3) << 48, 49, 50), ""},
      {"float", "1 2 5\n1.5 -2.25e3\n", true, (cv::Mat_<float>(1, 2) << 1.5f, -2250.f), ""},
      {"double exponent forms", "1 3 6\n1e-3 -2E+2 .5\n", true,
       (cv::Mat_<double>(1, 3) << 1e-3, -200, 0.5), ""},
      {"type code masked to 12 bits", "1 1 4102\n2.5\n", true, (cv::Mat_<double>(1, 1) << 2.5), ""},
      {"empty matrix", "0 3 6\n", true, cv::Mat(0, 3, CV_64F), ""},
      {"multi-channel code", "1 1 14\n1\n", false, {}, "Unsupported Matrix type 14!"},
      {"8-bit signed", "1 1 1\n1\n", false, {}, "Unsupported Matrix type 1!"},
      {"16-bit", "1 1 3\n1\n", false, {}, "Unsupported Matrix type 3!"},
      {"masked to unsupported", "1 1 4097\n1\n", false, {}, "Unsupported Matrix type 1!"},
      {"no header", "", false, {}, "Could not read the matrix header"},
      {"header not numeric", "2 x 6\n1 2\n", false, {}, "Could not read the matrix header"},
      {"header overflows int",
       "99999999999 1 6\n1\n",
       false,
       {},
       "Could not read the matrix header"},
      {"negative rows", "-1 2 6\n1 2\n", false, {}, "out of range"},
      {"more than 2^31 bytes", "100000 100000 6\n1\n", false, {}, "out of range"},
      {"byte count overflows int64", "2000000000 2000000000 6\n1\n", false, {}, "out of range"},
      {"truncated data", "2 2 6\n1 2 3\n", false, {}, "truncated or unreadable"},
      // A big but legal header over a few bytes must fail without claiming its size first.
      {"large header, little data", "20000 10000 6\n1 2\n", false, {}, "truncated or unreadable"},
      {"unparsable value", "1 3 6\n1 x 3\n", false, {}, "truncated or unreadable"},
      {"nan is not a number here", "1 1 6\nnan\n", false, {}, "truncated or unreadable"},
      {"int out of range", "1 1 4\n3000000000\n", false, {}, "truncated or unreadable"},
      {"type 0 runs out", "1 3 0\n0 1", false, {}, "truncated or unreadable"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream stream(c.input);
    cv::Mat out = cv::Mat::ones(4, 4, CV_8U);  // whatever it held is replaced
    testing::internal::CaptureStdout();
    const bool ok = LoadMatrixText(stream, out);
    // Capture ends before the first assertion: a failing ASSERT returns from the test, and a
    // capture still open would break the next one that starts.
    const std::string printed = testing::internal::GetCapturedStdout();
    // A wrong result ends the whole table here, since the checks below depend on which outcome
    // occurred; the EXPECT checks let later rows run.
    ASSERT_EQ(ok, c.ok) << printed;
    if (c.ok) {
      EXPECT_TRUE(SameMatrix(out, c.expected)) << Describe(out) << " vs " << Describe(c.expected);
      EXPECT_TRUE(out.isContinuous());
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(stream.fail()) << "a failed read must stop the enclosing reader too";
      // rfind with position 0 tries only the start of the text, so this is a prefix test. The
      // prefix stops at the comma, leaving what follows it free to change.
      EXPECT_EQ(printed.rfind("ERROR(LandmarkDetectorUtils.cpp,", 0), 0u) << printed;
      EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
      EXPECT_EQ(printed.back(), '\n');
    }
  }
}

// The reader must not swallow the rest of the line after its last element. Extraction skips
// leading blanks, so the test passes whether or not the separating space was consumed.
TEST(MatrixReaders, TextLeavesStreamAfterLastElement) {
  std::istringstream stream("1 2 6\n1 2 next\n");
  cv::Mat out;
  ASSERT_TRUE(LoadMatrixText(stream, out));
  std::string rest;
  stream >> rest;
  EXPECT_EQ(rest, "next");
}

TEST(MatrixReaders, BinaryFormsAndMalformedInput) {
  struct BinaryCase {
    const char* name;
    std::string bytes;
    bool ok;
    cv::Mat expected;
  };
  cv::Mat floats3(2, 2, CV_32FC3);
  cv::randu(floats3, -10, 10);
  cv::Mat shorts2(3, 1, CV_16SC2);
  cv::randu(shorts2, -300, 300);
  // The -0.0 is there for the byte comparison: a reader that lost the sign bit would fail.
  const cv::Mat doubles = (cv::Mat_<double>(2, 3) << 1, -2, 3.25, 4e100, 5, -0.0);
  auto encode = [](const cv::Mat& m) {
    std::ostringstream s;
    ModelWriters::WriteMatrixBinary(s, m);
    return s.str();
  };
  std::string masked = encode(doubles);
  // The type field starts at offset 8, so on a little-endian host byte 9 is its second lowest, and
  // 0x10 there adds 16 * 256 = 4096.
  masked[9] = 0x10;  // type 6 + 4096: only the low 12 bits count
  // 12 header bytes plus 6 * 8 data bytes make 60. Cutting to 7 ends inside the cols field, and
  // cutting to 59 leaves the last double one byte short.
  const std::string full = encode(doubles);

  // The size rows aim at different arithmetic limits. 65536 * 65536 is 2^32, which wraps to 0 in
  // 32 bits and would pass for an empty matrix. 2e9 * 2e9 elements of 64 doubles, 512 bytes each,
  // come to about 2e21 bytes, beyond int64.
  const BinaryCase cases[] = {
      {"doubles", full, true, doubles},
      {"multi-channel float", encode(floats3), true, floats3},
      {"code 14 is fine in binary", encode(shorts2), true, shorts2},
      {"bytes", encode((cv::Mat_<uchar>(1, 3) << 0, 200, 255)), true,
       (cv::Mat_<uchar>(1, 3) << 0, 200, 255)},
      {"type code masked to 12 bits", masked, true, doubles},
      {"zero rows", BinaryHeader(0, 5, CV_64F), true, cv::Mat(0, 5, CV_64F)},
      {"empty stream", "", false, {}},
      {"truncated header", full.substr(0, 7), false, {}},
      {"truncated data", full.substr(0, full.size() - 1), false, {}},
      {"negative cols", BinaryHeader(2, -1, CV_64F) + std::string(16, '\0'), false, {}},
      {"more than 2^31 bytes", BinaryHeader(40000, 40000, CV_64F), false, {}},
      {"rows x cols overflows int32", BinaryHeader(65536, 65536, CV_8U), false, {}},
      {"byte count overflows int64", BinaryHeader(2000000000, 2000000000, CV_64FC(64)), false, {}},
      {"large header, little data",
       BinaryHeader(20000, 10000, CV_64F) + std::string(8, '\0'),
       false,
       {}},
  };
  for (const BinaryCase& c : cases) {
    // Both kinds of stream must give the same outcome, so a size check that relies on seeking
    // cannot be the only guard against missing data.
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (seekable ? " (seekable)" : " (pipe)"));
      UnseekableBuffer pipe(c.bytes);
      std::istringstream file(c.bytes);
      std::istream pipeStream(&pipe);
      std::istream& stream = seekable ? static_cast<std::istream&>(file) : pipeStream;
      cv::Mat out = cv::Mat::ones(4, 4, CV_8U);
      testing::internal::CaptureStdout();
      const bool ok = LoadMatrixBinary(stream, out);
      const std::string printed = testing::internal::GetCapturedStdout();
      ASSERT_EQ(ok, c.ok) << printed;
      if (c.ok) {
        EXPECT_TRUE(SameMatrix(out, c.expected));
        EXPECT_EQ(printed, "");
        // A byte left unread would be returned by peek instead of end of file.
        EXPECT_EQ(stream.peek(), std::char_traits<char>::eof()) << "data block fully consumed";
      } else {
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(stream.fail());
        EXPECT_EQ(printed.rfind("ERROR(LandmarkDetectorUtils.cpp,", 0), 0u) << printed;
      }
    }
  }
}

// Matrix a takes 12 + 8 bytes, the field 8 more, and b starts right after, with no padding. If the
// first read took one byte too many or too few, the field and the header of b would both be
// misread.
TEST(MatrixReaders, BinaryMatricesInterleavedWithFields) {
  // Binary model files put their own fields directly between matrices.
  const cv::Mat a = (cv::Mat_<float>(1, 2) << 1.5f, 2.5f);
  const cv::Mat b = (cv::Mat_<int>(2, 1) << 7, -7);
  std::ostringstream out;
  const double field = 0.125;
  ASSERT_TRUE(ModelWriters::WriteMatrixBinary(out, a));
  out.write(reinterpret_cast<const char*>(&field), sizeof(field));
  ASSERT_TRUE(ModelWriters::WriteMatrixBinary(out, b));
  std::istringstream in(out.str());
  cv::Mat readA, readB;
  double readField = 0;
  ASSERT_TRUE(LoadMatrixBinary(in, readA));
  in.read(reinterpret_cast<char*>(&readField), sizeof(readField));
  ASSERT_TRUE(LoadMatrixBinary(in, readB));
  EXPECT_TRUE(SameMatrix(readA, a));
  EXPECT_EQ(readField, field);
  EXPECT_TRUE(SameMatrix(readB, b));
}

// Lines are dropped while they are empty or begin with '#', a carriage return or a space; the
// first line starting otherwise stays whole, and comments after it are left for a later call.
TEST(MatrixReaders, SkipModelCommentsRules) {
  struct SkipCase {
    const char* name;
    const char* input;
    const char* rest;  // what is left after skipping
  };
  const SkipCase cases[] = {
      {"hash, blank, CRLF and space lines", "# mean\n\n\r\n   \n2 1 6\n", "2 1 6\n"},
      {"a line starting with a space is dropped even with numbers", " 1 2 6\n3 1 6\n", "3 1 6\n"},
      {"tab is not a comment and is kept", "\t1 2 6\n", "\t1 2 6\n"},
      {"digit line untouched", "12 3\n# later\n", "12 3\n# later\n"},
      {"other character untouched", "PDM x\n", "PDM x\n"},
      {"comment at end without newline", "# last", ""},
      {"only blank lines", "\n\n\n", ""},
      {"empty stream", "", ""},
      {"hash in the middle of a data line is data", "1 # 2\n", "1 # 2\n"},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream stream(c.input);
    SkipModelComments(stream);
    std::string rest;
    // None of the inputs contains a NUL, so this delimiter takes everything left, newlines
    // included. If the skipper already reached the end, nothing is extracted and rest stays empty.
    std::getline(stream, rest, '\0');
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(ModelWriters, TextAndBinaryRoundTrip) {
  // The values stress printing and parsing: 1/3 needs up to 17 significant digits as a double and
  // 9 as a float to come back exactly, and 4.9e-324 and 1e-45f are the smallest subnormals. The
  // two empty matrices check that the non-zero dimension survives.
  const std::vector<cv::Mat> matrices = {
      (cv::Mat_<double>(2, 3) << 1.0 / 3, -DBL_MAX, DBL_MIN, 4.9e-324, -0.0, 123456789.125),
      (cv::Mat_<float>(1, 4) << 1.0f / 3, -FLT_MAX, FLT_MIN, 1e-45f),
      (cv::Mat_<int>(3, 1) << INT32_MIN, 0, INT32_MAX),
      cv::Mat(0, 4, CV_64F),
      cv::Mat_<double>(4, 0),
  };
  for (const cv::Mat& m : matrices) {
    SCOPED_TRACE(Describe(m));
    std::stringstream text;
    // A comment before each matrix, as text model files have them.
    ModelWriters::WriteComment(text, "a matrix\nwith a line break");
    ASSERT_TRUE(ModelWriters::WriteMatrixText(text, m));
    ModelWriters::WriteComment(text, "trailer");
    // The comment written above contains a line break. If its second line were not marked as a
    // comment, the skip would stop at the 'w' and the header read would fail.
    SkipModelComments(text);
    cv::Mat back;
    ASSERT_TRUE(LoadMatrixText(text, back));
    EXPECT_TRUE(SameMatrix(back, m)) << Describe(back);
    // The reader stops right after the last element, so this skip also has to pass whatever
    // remains of that line before it reaches the trailer.
    SkipModelComments(text);
    EXPECT_EQ(text.peek(), std::char_traits<char>::eof());

    std::stringstream binary;
    ASSERT_TRUE(ModelWriters::WriteMatrixBinary(binary, m));
    ASSERT_TRUE(LoadMatrixBinary(binary, back));
    EXPECT_TRUE(SameMatrix(back, m));
  }
}

// Bytes are refused because the text reader takes type 0 as characters: 49 printed as digits would
// come back as '4', code 52. It also rejects multi-channel types and the word nan.
TEST(ModelWriters, RefusesWhatTextCannotCarry) {
  std::ostringstream stream;
  EXPECT_FALSE(ModelWriters::WriteMatrixText(stream, cv::Mat_<uchar>(1, 1, 49)));
  EXPECT_FALSE(ModelWriters::WriteMatrixText(stream, cv::Mat(1, 1, CV_32FC2, cv::Scalar(1, 2))));
  EXPECT_FALSE(ModelWriters::WriteMatrixText(stream, cv::Mat_<double>(1, 1, NAN)));
  EXPECT_FALSE(ModelWriters::WriteMatrixText(stream, cv::Mat_<float>(1, 1, INFINITY)));
  // The four attempts share one stream, so a header or partial value written before any of the
  // refusals would show up here.
  EXPECT_EQ(stream.str(), "");
}
