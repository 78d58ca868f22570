#include "url/scheme_registry.h"

#include <cstring>

#include "gtest/gtest.h"

namespace url {
namespace {

ComponentRange Whole(const char* s) {
  return ComponentRange(0, static_cast<int32_t>(std::strlen(s)));
}

TEST(SchemeRegistryTest, StandardSchemes) {
  struct Case {
    const char* scheme;
    bool standard;
  } cases[] = {
      {"http", true},       {"HTTP", true},
      {"Https", true},      {"FILE", true},
      {"ftp", true},        {"gopher", true},
      {"ws", true},         {"wss", true},
      {"filesystem", true}, {"quic-transport", true},
      {"http-so", true},    {"https-so", true},
      {"htt", false},       {"mailto", false},
      {"data", false},      {"", false},
      {"httpss", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsStandardScheme(c.scheme, Whole(c.scheme)), c.standard)
        << c.scheme;
  }
  EXPECT_FALSE(IsStandardScheme("http", ComponentRange()));
}

TEST(SchemeRegistryTest, StandardSchemeInsideLongerText) {
  const char* text = "xxHTTPyy";
  EXPECT_TRUE(IsStandardScheme(text, ComponentRange(2, 4)));
  EXPECT_FALSE(IsStandardScheme(text, ComponentRange(2, 5)));
}

TEST(SchemeRegistryTest, DefaultPorts) {
  struct Case {
    const char* scheme;
    int port;
  } cases[] = {
      {"ws", 80},      {"wss", 443},      {"ftp", 21},
      {"http", 80},    {"https", 443},    {"gopher", 70},
      {"http-so", 80}, {"https-so", 443}, {"quic-transport", -1},
      {"file", -1},    {"HTTP", -1},      {"", -1},
      {"httpx", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SchemeDefaultPort(c.scheme,
                                static_cast<int32_t>(std::strlen(c.scheme))),
              c.port)
        << c.scheme;
  }
}

TEST(SchemeRegistryTest, EqualsLowerAsciiFoldsOnlyTheText) {
  EXPECT_TRUE(EqualsLowerAscii("MaIlTo", 6, "mailto"));
  EXPECT_FALSE(EqualsLowerAscii("mailto", 6, "MAILTO"));
  EXPECT_FALSE(EqualsLowerAscii("mail", 4, "mailto"));
  EXPECT_FALSE(EqualsLowerAscii("mailtox", 7, "mailto"));
  EXPECT_TRUE(EqualsLowerAscii("", 0, ""));
  // '@' and '[' sit next to the capitals: they must not fold.
  EXPECT_FALSE(EqualsLowerAscii("@", 1, "`"));
  EXPECT_FALSE(EqualsLowerAscii("[", 1, "{"));
}

TEST(SchemeRegistryTest, SchemeIsWithEmptyScheme) {
  EXPECT_TRUE(SchemeIs("x", ComponentRange(), ""));
  EXPECT_TRUE(SchemeIs("x", ComponentRange(0, 0), ""));
  EXPECT_FALSE(SchemeIs("x", ComponentRange(), "file"));
  EXPECT_TRUE(SchemeIs("FILE:", ComponentRange(0, 4), "file"));
  EXPECT_FALSE(SchemeIs("FILE:", ComponentRange(0, 4), ""));
}

}  // namespace
}  // namespace url
