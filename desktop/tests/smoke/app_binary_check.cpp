// The app never reads the test host's stand-in variables for the title fetch: their names are
// nowhere in its binary, while the test host's binary, which reads them, holds all three.
// The app's own settings refusing a loopback page with the variables set is checked in the
// title fetch's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

std::string contents(const char* path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST(AppBinary, NamesNoneOfTheTestHostsVariables) {
  const std::string app = contents(HOLLYFERN_APP);
  const std::string host = contents(HOLLYFERN_TESTHOST);
  ASSERT_FALSE(app.empty());
  for (const char* name :
       {"HOLLYFERN_TEST_RESOLVER", "HOLLYFERN_TEST_CA", "HOLLYFERN_TEST_PUBLIC"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(host.find(name), std::string::npos);
    EXPECT_EQ(app.find(name), std::string::npos);
  }
  EXPECT_EQ(app.find("HOLLYFERN_TEST_"), std::string::npos);
}

}  // namespace
