/*
 * Checks that the face cascade is in the resource folder named by the environment and looks like a
 * cascade file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path ResourceDir() {
  const char* dir = std::getenv("FACESWAP_RESOURCES");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

TEST(ResourceBundle, HoldsTheFaceCascadeFromOpenCV) {
  const auto cascade =
      ResourceDir() / "model.bundle" / "classifiers" / "haarcascade_frontalface_alt.xml";
  // Stops here with the path in the message, since reading a missing file would only give an empty
  // text.
  ASSERT_TRUE(std::filesystem::exists(cascade)) << cascade;
  std::ifstream in(cascade);
  std::string head((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(head.find("<cascade"), std::string::npos) << "not a cascade file";
}

}  // namespace
