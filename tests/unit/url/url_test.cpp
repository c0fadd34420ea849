// Tables of URLs through the parser and serializer: absolute and relative input, hosts of every
// kind, percent-encoding, failures, origins, and serialise-then-parse stability.
#include "framework/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct HrefCase {
  std::string_view input;
  std::string_view base;  // empty: parsed without a base
  std::string_view href;
};

std::expected<fw::Url, fw::UrlError> parse_with(std::string_view input, std::string_view base) {
  if (base.empty()) return fw::parse_url(input);
  auto b = fw::parse_url(base);
  if (!b) return std::unexpected(fw::UrlError{"bad base in test: " + b.error().text});
  return fw::parse_url(input, &*b);
}

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    auto url = parse_with(c.input, c.base);
    ASSERT_TRUE(url.has_value()) << "input: " << c.input << " base: " << c.base << " error: " << url.error().text;
    EXPECT_EQ(url->serialize(), c.href) << "input: " << c.input << " base: " << c.base;
    // Serialising is stable: the href parses back to the same URL.
    auto again = fw::parse_url(url->serialize());
    ASSERT_TRUE(again.has_value()) << "href does not parse again: " << url->serialize();
    EXPECT_EQ(*again, *url) << "href: " << url->serialize();
  }
}

TEST(UrlParse, AbsoluteInputSerialisesAsTheStandardSays) {
  expect_hrefs({
      {"https://example.com", "", "https://example.com/"},
      {"HTTPS://EXAMPLE.COM/A?B#C", "", "https://example.com/A?B#C"},
      {"https://example.com:443/", "", "https://example.com/"},
      {"http://example.com:80/", "", "http://example.com/"},
      {"ws://example.com:80/", "", "ws://example.com/"},
      {"wss://example.com:443/", "", "wss://example.com/"},
      {"ftp://example.com:21/", "", "ftp://example.com/"},
      {"https://example.com:80/", "", "https://example.com:80/"},
      {"http://example.com:0000000080/", "", "http://example.com/"},
      {"http://example.com:/x", "", "http://example.com/x"},
      {"https://example.com:65535", "", "https://example.com:65535/"},
      {"  \t https://example.com/ \x01\x1f ", "", "https://example.com/"},
      {"ht\ttp://exa\nmple.com/p\rath", "", "http://example.com/path"},
      {"https:\\\\example.com\\a\\b", "", "https://example.com/a/b"},
      {"https:example.com", "", "https://example.com/"},
      {"https:///example.com", "", "https://example.com/"},
      {"http://user:pass@example.com/", "", "http://user:pass@example.com/"},
      {"http://user:@example.com/", "", "http://user@example.com/"},
      {"http://:pass@example.com/", "", "http://:pass@example.com/"},
      {"http://@example.com/", "", "http://example.com/"},
      {"http://a@b@example.com/", "", "http://a%40b@example.com/"},
      {"http://us er:pa:ss@example.com/", "", "http://us%20er:pa%3Ass@example.com/"},
      {"https://example.com/a/./b/../c", "", "https://example.com/a/c"},
      {"https://example.com/a/%2e/b/%2E%2e/c", "", "https://example.com/a/c"},
      {"https://example.com/a/..", "", "https://example.com/"},
      {"https://example.com/a/.", "", "https://example.com/a/"},
      {"https://example.com/../../x", "", "https://example.com/x"},
      {"https://example.com/a/...", "", "https://example.com/a/..."},
      {"https://example.com?q", "", "https://example.com/?q"},
      {"https://example.com#f", "", "https://example.com/#f"},
      {"https://example.com/?", "", "https://example.com/?"},
      {"https://example.com/#", "", "https://example.com/#"},
      {"https://example.com/a?b#c?d#e", "", "https://example.com/a?b#c?d#e"},
  });
}

TEST(UrlParse, NonSpecialSchemesKeepTheirShape) {
  expect_hrefs({
      {"foo://host/a/../b", "", "foo://host/b"},
      {"foo://", "", "foo://"},
      {"foo:///x", "", "foo:///x"},
      {"foo://HoSt:99/", "", "foo://HoSt:99/"},
      {"foo://ex%41mple/", "", "foo://ex%41mple/"},
      {"foo://h\xc3\xa9/", "", "foo://h%C3%A9/"},
      {"foo:/a/b", "", "foo:/a/b"},
      {"foo:/.//p", "", "foo:/.//p"},
      {"web+demo:/..//p", "", "web+demo:/.//p"},
      {"mailto:Joe@Example.COM", "", "mailto:Joe@Example.COM"},
      {"data:text/plain,a b", "", "data:text/plain,a b"},
      {"javascript:alert(1) ", "", "javascript:alert(1)"},
      {"sc:a b ?q", "", "sc:a b%20?q"},
      {"sc:\x7f\xc3\xa9?\xc3\xa9#\xc3\xa9", "", "sc:%7F%C3%A9?%C3%A9#%C3%A9"},
      {"urn:isbn:0-486-27557-4", "", "urn:isbn:0-486-27557-4"},
      {"A+B-c.d:x", "", "a+b-c.d:x"},
  });
}

TEST(UrlParse, RelativeInputResolvesAgainstTheBase) {
  const std::string_view base = "http://example.org/foo/bar?q#f";
  expect_hrefs({
      {"baz", base, "http://example.org/foo/baz"},
      {"./baz", base, "http://example.org/foo/baz"},
      {"../baz", base, "http://example.org/baz"},
      {"../../../baz", base, "http://example.org/baz"},
      {"/baz", base, "http://example.org/baz"},
      {"\\baz", base, "http://example.org/baz"},
      {"//other.test/x", base, "http://other.test/x"},
      {"\\\\other.test\\x", base, "http://other.test/x"},
      {"?z", base, "http://example.org/foo/bar?z"},
      {"#g", base, "http://example.org/foo/bar?q#g"},
      {"", base, "http://example.org/foo/bar?q"},
      {".", base, "http://example.org/foo/"},
      {"..", base, "http://example.org/"},
      {"http:baz", base, "http://example.org/foo/baz"},
      {"http:/baz", base, "http://example.org/baz"},
      {"https:baz", base, "https://baz/"},
      {"foo:bar", base, "foo:bar"},
      {"  /x\t", base, "http://example.org/x"},
      {"x", "http://user:pw@h.test:8080/a/b", "http://user:pw@h.test:8080/a/x"},
      {"//h2.test", "http://user:pw@h.test:8080/a/b", "http://h2.test/"},
      {"a/b", "foo://host/p/q", "foo://host/p/a/b"},
      {"\\x", "foo://host/p/q", "foo://host/p/\\x"},
      {"/..", "foo://host/p/q", "foo://host/"},
      {"/..", "sc:/p/q", "sc:/"},
      {"#frag", "data:text/plain,hello", "data:text/plain,hello#frag"},
      {"#", "mailto:x@y.test?s", "mailto:x@y.test?s#"},
  });
}

TEST(UrlParse, FileUrlsAndWindowsDriveLetters) {
  expect_hrefs({
      {"file:///C:/a/b", "", "file:///C:/a/b"},
      {"file:///C|/a", "", "file:///C:/a"},
      {"file://C:/a", "", "file:///C:/a"},
      {"file:C:/a", "", "file:///C:/a"},
      {"file:/C|\\a", "", "file:///C:/a"},
      {"file://localhost/etc", "", "file:///etc"},
      {"file://LOCALHOST/etc", "", "file:///etc"},
      {"file://server.test/share", "", "file://server.test/share"},
      {"file:///C:/../..", "", "file:///C:/"},
      {"file:///tmp/../../x", "", "file:///x"},
      {"file:", "", "file:///"},
      {"FILE:\\\\host\\a", "", "file://host/a"},
      {"..", "file:///C:/a/b", "file:///C:/"},
      {"/x", "file:///C:/a/b", "file:///C:/x"},
      {"/D:/x", "file:///C:/a/b", "file:///D:/x"},
      {"file:D:/x", "file:///C:/a/b", "file:///D:/x"},
      {"x", "file://host/a/b", "file://host/a/x"},
      {"?q", "file:///a/b", "file:///a/b?q"},
      {"", "file:///a/b?q#f", "file:///a/b?q"},
      {"//h2/x", "file:///a/b", "file://h2/x"},
  });
}

TEST(UrlParse, PercentEncodesEachComponentWithItsOwnSet) {
  expect_hrefs({
      {"https://h.test/a b\"<>`{}?", "", "https://h.test/a%20b%22%3C%3E%60%7B%7D?"},
      // "^" is in the path set, and only there: the query and the fragment keep it, an opaque path too
      {"https://h/a^b", "", "https://h/a%5Eb"},
      {"foo://h/^/x^?^#^", "", "foo://h/%5E/x%5E?^#^"},
      {"^y", "https://h/a/", "https://h/a/%5Ey"},
      {"sc:^", "", "sc:^"},
      {"https://h.test/%zz/%41", "", "https://h.test/%zz/%41"},
      {"https://h.test/\xc3\xa9", "", "https://h.test/%C3%A9"},
      {"https://h.test/?a b\"<>'`{}", "", "https://h.test/?a%20b%22%3C%3E%27`{}"},
      {"foo://h.test/?a'b", "", "foo://h.test/?a'b"},
      {"https://h.test/#a b\"<>`'{}#", "", "https://h.test/#a%20b%22%3C%3E%60'{}#"},
      {"https://u;=[]^|:p\xc3\xa9@h.test/", "", "https://u%3B%3D%5B%5D%5E%7C:p%C3%A9@h.test/"},
      {"https://h.test/\x01\x7f", "", "https://h.test/%01%7F"},
  });
}

TEST(UrlParse, IllFormedUtf8BecomesTheReplacementCharacter) {
  expect_hrefs({
      {"https://h.test/\xff", "", "https://h.test/%EF%BF%BD"},
      {"https://h.test/\xc3", "", "https://h.test/%EF%BF%BD"},
      {"https://h.test/\xed\xa0\x80x", "", "https://h.test/%EF%BF%BD%EF%BF%BD%EF%BF%BDx"},
  });
}

struct HostCase {
  std::string_view input;
  std::optional<std::string_view> host;  // none: the parse fails
};

TEST(UrlHost, DomainsIpv4AndIpv6SerialiseOrFail) {
  const HostCase cases[] = {
      // Domains: ASCII lower-cased, percent-decoded, internationalised names to Punycode.
      {"https://EXAMPLE.com/", "example.com"},
      {"https://ex%41mple.com/", "example.com"},
      {"https://%C3%A9.test/", "xn--9ca.test"},  // decoded to UTF-8 before IDNA
      {"https://b\xc3\xbc\x63her.test/", "xn--bcher-kva.test"},
      {"https://B\xc3\x9c\x43HER.test/", "xn--bcher-kva.test"},
      {"https://fa\xc3\x9f.de/", "xn--fa-hia.de"},
      {"https://xn--bcher-kva.test/", "xn--bcher-kva.test"},
      {"https://\xef\xbc\xa5\xef\xbc\xb8.test/", "ex.test"},  // full-width letters map to ASCII
      {"https://a\xc2\xad" "b.test/", "ab.test"},                // soft hyphen is ignored
      {"https://example.com./", "example.com."},
      {"https://-x-.test/", "-x-.test"},
      {"https://ab--cd.test/", "ab--cd.test"},
      {"https://a..b/", "a..b"},
      {"https://under_score.test/", "under_score.test"},
      {"https://XN--BCHER-KVA.test/", "xn--bcher-kva.test"},
      {"https://\xd7\x90.test/", "xn--4db.test"},
      {"https://a\xe3\x80\x82" "b/", "a.b"},  // ideographic full stop separates labels
      {"https://a\xd7\x90.test/", std::nullopt},      // left-to-right and right-to-left in one label
      {"https://1\xd7\x90.test/", std::nullopt},      // a right-to-left label may not start with a digit
      {"https://xn--/", std::nullopt},
      {"https://xn--a.test/", std::nullopt},
      {"https://a\xe2\x80\x8d.test/", std::nullopt},  // a joiner outside its context
      {"https://\xef\xbf\xbd.test/", std::nullopt},
      {"https://%ff.test/", std::nullopt},
      {"https://a%00b/", std::nullopt},
      {"https://a%25b/", std::nullopt},
      {"https://a b/", std::nullopt},
      {"https://a<b/", std::nullopt},
      {"https://a^b/", std::nullopt},
      {"https://a|b/", std::nullopt},
      {"https://a%2fb/", std::nullopt},
      {"https://%2e/", "."},
      {"https://./", "."},
      // IPv4 in every number form, and the "ends in a number" rule.
      {"http://192.168.0.1/", "192.168.0.1"},
      {"http://0xC0.0250.0.1/", "192.168.0.1"},
      {"http://0XC0A80001/", "192.168.0.1"},
      {"http://3232235521/", "192.168.0.1"},
      {"http://192.168.1/", "192.168.0.1"},
      {"http://192.11010049/", "192.168.0.1"},
      {"http://1.2.3.4./", "1.2.3.4"},
      {"http://0x/", "0.0.0.0"},
      {"http://00/", "0.0.0.0"},
      {"http://0x100000000/", std::nullopt},
      {"http://4294967295/", "255.255.255.255"},
      {"http://4294967296/", std::nullopt},
      {"http://1.2.3.256/", std::nullopt},
      {"http://1.2.65536/", std::nullopt},
      {"http://1.2.65535/", "1.2.255.255"},
      {"http://256.0.0.1/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://08/", std::nullopt},
      {"http://1.2..3/", std::nullopt},
      {"http://foo.0x4/", std::nullopt},
      {"http://foo.09/", std::nullopt},
      {"http://1.2.3.09x/", "1.2.3.09x"},
      {"http://0x1g/", "0x1g"},
      {"http://%30%78%63%30.1/", "192.0.0.1"},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.1/", "127.0.0.1"},  // full-width digits
      // IPv6: compression, embedded IPv4, and failures.
      {"http://[::1]/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[::]/", "[::]"},
      {"http://[1::]/", "[1::]"},
      {"http://[2001:DB8::0:1]/", "[2001:db8::1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},
      {"http://[1:0:2:3:4:5:6:7]/", "[1:0:2:3:4:5:6:7]"},
      {"http://[0001:0002:0003:0004:0005:0006:0007:0008]/", "[1:2:3:4:5:6:7:8]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "[1:2:3:4:5:6:102:304]"},
      {"http://[::1]:8080/", "[::1]"},
      {"foo://[::1]/", "[::1]"},
      {"http://[::1/", std::nullopt},
      {"http://[:1]/", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://[1:2:3:4:5:6:7]/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[12345::]/", std::nullopt},
      {"http://[1:]/", std::nullopt},
      {"http://[::1.2.3]/", std::nullopt},
      {"http://[::1.2.3.4.5]/", std::nullopt},
      {"http://[::01.2.3.4]/", std::nullopt},
      {"http://[::256.2.3.4]/", std::nullopt},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", std::nullopt},
      {"http://[g::]/", std::nullopt},
      {"http://[%3A%3A1]/", std::nullopt},
      // Opaque hosts of non-special schemes.
      {"foo://ex%41mple/", "ex%41mple"},
      {"foo://a\x7f/", "a%7F"},
      {"foo://1.2.3.4.5/", "1.2.3.4.5"},
      {"foo://a b/", std::nullopt},
      {"foo://a^b/", std::nullopt},
      {"foo://a%00b/", "a%00b"},
  };
  for (const auto& c : cases) {
    auto url = fw::parse_url(c.input);
    if (!c.host) {
      EXPECT_FALSE(url.has_value()) << c.input << " parsed with host " << url->host().value_or("(none)");
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().text;
    EXPECT_EQ(url->host(), std::optional<std::string>(*c.host)) << c.input;
  }
}

TEST(UrlParse, RefusesInvalidInput) {
  struct FailCase {
    std::string_view input;
    std::string_view base;
    std::string_view what;
  };
  const FailCase cases[] = {
      {"", "", "missing scheme"},
      {"example.com/x", "", "missing scheme"},
      {"/path", "", "missing scheme"},
      {"1http://x.test/", "", "missing scheme"},
      {"x", "data:text/plain,a", "missing scheme"},
      {"?q", "mailto:a@b.test", "missing scheme"},
      {"https://", "", "missing host"},
      {"https:///", "", "missing host"},
      {"https://user@/x", "", "missing host"},
      {"https://user:pw@", "", "missing host"},
      {"https://:443/", "", "missing host"},
      {"foo://:1/", "", "missing host"},
      {"foo://u@/", "", "missing host"},
      {"https://h.test:65536/", "", "invalid port"},
      {"https://h.test:99999999999999999999/", "", "invalid port"},
      {"https://h.test:8a/", "", "invalid port"},
      {"https://h.test:-1/", "", "invalid port"},
      {"https://h.test: 80/", "", "invalid port"},
      {"foo://h:x/", "", "invalid port"},
      {"foo://host\\a", "", "invalid host"},
      {"https://a:b:c/", "", "invalid port"},
      {"file://a b/", "", "invalid domain"},
      {"file://1.2.3.300/", "", "invalid ipv4 address"},
  };
  for (const auto& c : cases) {
    auto url = parse_with(c.input, c.base);
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->serialize();
    EXPECT_EQ(url.error().text, c.what) << c.input;
  }
}

TEST(UrlParse, ComponentsAreSplitAndKeptApart) {
  auto url = fw::parse_url("HTTPS://us%65r:p%40ss@Sub.Example.TEST:8443/a/b%20c/?x=1&y=%zz#frag ment");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "sub.example.test");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b%20c/");
  EXPECT_EQ(url->query(), "x=1&y=%zz");
  EXPECT_EQ(url->fragment(), "frag%20ment");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->serialize(fw::Url::Fragment::Exclude), "https://us%65r:p%40ss@sub.example.test:8443/a/b%20c/?x=1&y=%zz");

  auto opaque = fw::parse_url("mailto:a@b.test");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->host().has_value());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->path(), "a@b.test");
  EXPECT_FALSE(opaque->query().has_value());
  EXPECT_FALSE(opaque->fragment().has_value());

  // An empty query or fragment is present, unlike a missing one.
  auto empty = fw::parse_url("https://h.test/?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_NE(*empty, *fw::parse_url("https://h.test/"));

  auto file = fw::parse_url("file:///x");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->host(), "");
  EXPECT_FALSE(file->port().has_value());
}

TEST(UrlOrigin, TupleOriginsAndOpaqueOnes) {
  struct OriginCase {
    std::string_view input;
    std::string_view origin;
  };
  const OriginCase cases[] = {
      {"https://User:Pw@Example.com:443/a?b#c", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://[::1]:81/", "http://[::1]:81"},
      {"ws://h.test/", "ws://h.test"},
      {"ftp://h.test:21/", "ftp://h.test"},
      {"blob:https://h.test:9/uuid", "https://h.test:9"},
      {"blob:ftp://h.test/uuid", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/passwd", "null"},
      {"foo://h.test/", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) {
    auto url = fw::parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

}  // namespace
