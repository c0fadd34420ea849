// Window label wildcards and origin patterns.
#include <gtest/gtest.h>

#include "context/url_pattern.h"
#include "context/wildcard.h"

namespace ctx {
namespace {

TEST(WildcardPattern, MatchesWholeLabelsWithStarsAsAnyRun) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},        {"main", "Main", false},         {"main", "main2", false},
      {"main", "mai", false},        {"main", "", false},             {"velmo-battle-*", "velmo-battle-", true},
      {"velmo-battle-*", "velmo-battle-1", true}, {"velmo-battle-*", "velmo-battle", false},
      {"private-*", "xprivate-1", false}, {"*", "", true},            {"*", "anything", true},
      {"*-end", "-end", true},       {"*-end", "a-end-end", true},    {"*-end", "a-endx", false},
      {"a*b*c", "abc", true},        {"a*b*c", "axxbyyc", true},      {"a*b*c", "ac", false},
      {"a*b*c", "acb", false},       {"a*a", "a", false},             {"a*a", "aa", true},
      {"a**b", "ab", true},          {"*ab*ab", "abab", true},        {"*ab*ab", "aab", false},
  };
  for (const Case& c : cases) {
    auto p = WildcardPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " ~ '" << c.label << "'";
    EXPECT_EQ(p->source(), c.pattern);
  }
  EXPECT_FALSE(WildcardPattern::compile("").has_value());
}

TEST(UrlPattern, MatchesComponentByComponent) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  };
  const Case cases[] = {
      {"https://app.velmo.test", "https://app.velmo.test/any/path?q=1#f", true},
      {"https://app.velmo.test", "https://user:pw@app.velmo.test/", true},
      {"https://app.velmo.test", "https://app.velmo.test:443/", true},
      {"https://app.velmo.test", "https://app.velmo.test:444/", false},
      {"https://app.velmo.test", "http://app.velmo.test/", false},
      {"https://app.velmo.test", "https://x.app.velmo.test/", false},
      {"https://app.velmo.test", "https://app.velmo.test.other/", false},
      {"https://app.velmo.test/", "https://app.velmo.test/deep/path", true},
      {"https://app.velmo.test:443", "https://app.velmo.test/", true},
      {"https://app.velmo.test:8443", "https://app.velmo.test:8443/", true},
      {"https://app.velmo.test:8443", "https://app.velmo.test/", false},
      {"https://App.Velmo.Test", "https://app.velmo.test/", true},
      {"https://app.velmo.test/app/*", "https://app.velmo.test/app/kdx", true},
      {"https://app.velmo.test/app/*", "https://app.velmo.test/other", false},
      {"https://*.velmo.test", "https://a.b.c.velmo.test/", true},
      {"https://*.velmo.test", "https://velmo.test/", false},
      {"https://*.velmo.test", "https://evilvelmo.test/", false},
      {"https://*.velmo.test", "not a url", false},
      {"https://*.velmo.test", "https://a.velmo.test:8443/", false},
  };
  for (const Case& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(std::string_view(c.address)), c.matches) << c.pattern << " ~ " << c.address;
  }
}

TEST(UrlPattern, RefusesSourcesItCannotReadFaithfully) {
  const char* bad[] = {
      "app.velmo.test",           // no scheme
      "1https://app.velmo.test",  // not a scheme
      "https://",                 // no host
      "https://:443",             // no host
      "https://u@app.velmo.test", // credentials
      "https://app.velmo.test:x", // port
      "https://app.velmo.test:99999",
      "https://:name.velmo.test",  // named groups
      "https://(a|b).velmo.test",  // regular expressions
      "https://{a,b}.velmo.test",
      "https://app.velmo.test/path?x",
      "https://\xc3\xa4.velmo.test",  // would need IDNA, which no pattern of ours does
  };
  for (const char* source : bad) {
    auto p = UrlPattern::compile(source);
    EXPECT_FALSE(p.has_value()) << source;
    if (!p) {
      EXPECT_NE(p.error().find(source), std::string::npos) << p.error();
    }
  }
}

}  // namespace
}  // namespace ctx
